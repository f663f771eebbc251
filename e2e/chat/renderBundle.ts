// Bundles the client's message renderer for a plain browser page, so tests and benchmarks run
// the very code the client ships.
import { build } from 'esbuild';
import path from 'node:path';
import { repoRoot } from '../harness.ts';

export async function bundleRenderer(): Promise<string> {
  const entry = `
    import MarkdownIt from 'markdown-it';
    import { renderMessageHtml, splitBody } from './src/chat/render.ts';
    // The bare renderer with the same options: the reference the benchmark compares against.
    const bare = new MarkdownIt({ html: false, linkify: true, breaks: true, typographer: true });
    window.parletteRender = { renderMessageHtml, splitBody, bareMarkdown: (b) => bare.render(b) };
  `;
  const out = await build({
    stdin: { contents: entry, resolveDir: path.join(repoRoot, 'web'), loader: 'ts' },
    bundle: true,
    format: 'iife',
    write: false,
    minify: true,
    target: 'es2022',
    logLevel: 'silent',
  });
  return out.outputFiles[0]!.text;
}
