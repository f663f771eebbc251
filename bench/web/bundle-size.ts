// Compressed size of the script the page loads at start (entry plus its static imports),
// against the 200 KB budget; feature chunks started at boot are listed beside it.
import { readFileSync, readdirSync } from 'node:fs';
import path from 'node:path';
import { gzipSync, brotliCompressSync, constants } from 'node:zlib';

const dist = path.resolve('web/dist');
const html = readFileSync(path.join(dist, 'index.html'), 'utf8');
const BUDGET = 200 * 1024;

const entry = [...html.matchAll(/<script[^>]*type="module"[^>]*src="([^"]+)"/g)].map((m) => m[1]);
const preloads = [...html.matchAll(/<link[^>]*rel="modulepreload"[^>]*href="([^"]+)"/g)].map(
  (m) => m[1],
);

// Static imports of a chunk: `import … from "./x.js"` at the top level (dynamic imports are not followed).
function staticImports(file: string, seen = new Set<string>()): Set<string> {
  if (seen.has(file)) return seen;
  seen.add(file);
  const code = readFileSync(path.join(dist, file), 'utf8');
  for (const m of code.matchAll(
    /(?:^|[;}\n])\s*import\s*(?:[^"'()]*?from\s*)?["'](\.\/[^"']+\.js)["']/g,
  )) {
    staticImports(path.join(path.dirname(file), m[1]!), seen);
  }
  return seen;
}

const initial = new Set<string>();
for (const src of [...entry, ...preloads])
  for (const f of staticImports(src!.replace(/^\//, ''))) initial.add(f);

interface Size {
  raw: number;
  gzip: number;
  brotli: number;
}

const size = (f: string): Size => {
  const buf = readFileSync(path.join(dist, f));
  return {
    raw: buf.length,
    gzip: gzipSync(buf, { level: 9 }).length,
    brotli: brotliCompressSync(buf, { params: { [constants.BROTLI_PARAM_QUALITY]: 11 } }).length,
  };
};
const sum = (files: string[]): Size =>
  files
    .map(size)
    .reduce(
      (a, b) => ({ raw: a.raw + b.raw, gzip: a.gzip + b.gzip, brotli: a.brotli + b.brotli }),
      { raw: 0, gzip: 0, brotli: 0 },
    );

const kb = (n: number) => (n / 1024).toFixed(1) + ' KB';
const init = sum([...initial]);
console.log('initial script: ' + [...initial].join(', '));
console.log(`  raw ${kb(init.raw)}, gzip ${kb(init.gzip)}, brotli ${kb(init.brotli)}`);
console.log(
  `  budget 200 KB compressed: gzip ratio ${(init.gzip / BUDGET).toFixed(2)} ${init.gzip <= BUDGET ? '(within)' : '(OVER)'}`,
);

const assets = readdirSync(path.join(dist, 'assets')).filter((f) => f.endsWith('.js'));
const features = assets.filter(
  (f) => /^(chat|agents|admin|index)-/.test(f) && !initial.has('assets/' + f),
);
if (features.length > 0) {
  const feat = sum(features.map((f) => 'assets/' + f));
  console.log(`feature chunks started at boot (${features.join(', ')}): gzip ${kb(feat.gzip)}`);
  const all = init.gzip + feat.gzip;
  console.log(
    `  initial + features: gzip ${kb(all)}, ratio to budget ${(all / BUDGET).toFixed(2)}`,
  );
}
