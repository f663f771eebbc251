// Per-message cost of renderMessageHtml (markdown, mentions, id chips, sanitizing) in Chromium,
// printed beside bare markdown rendering of the same bodies measured in the same page.
import { launchChromium } from '../../e2e/harness.ts';
import { bundleRenderer } from '../../e2e/chat/renderBundle.ts';

const SAMPLES = [
  'ok',
  'Shipped the fix for the login redirect, please pull.',
  '@alice can you look at task_k3j4h5g6f7d8s9a0 before standup? cc @bot',
  'Here is the diff:\n```ts\nconst x = await api.get("/conversations");\nconsole.log(x);\n```\nthoughts?',
  '- first item with **bold**\n- second with `code`\n- third with a link https://example.com/docs?a=1',
  '> quoted reply\n\nand my answer -- with "smart quotes"...',
  '@철수에게 전달했어요. 확인 부탁드립니다 ap_abcdefabcdef12',
  'commit 0123456789abcdef0123456789abcdef landed; see goal_zyxwvutsrqpo12 and m_abcdefabcdefabcdef',
  '| col | val |\n|---|---|\n| a | 1 |\n| b | 2 |',
  'A longer paragraph of ordinary chat text that goes on for a while so that the renderer has something to chew on, with an _emphasis_ here and a [named link](https://example.com) there.',
];

async function main() {
  const count = Number(process.argv[2] ?? 5000);
  const bodies = Array.from(
    { length: count },
    (_, i) => SAMPLES[i % SAMPLES.length]! + (i % 7 === 0 ? ` #${i}` : ''),
  );
  const [chrome, bundle] = await Promise.all([launchChromium(), bundleRenderer()]);
  try {
    const page = await chrome.newPage();
    await page.setContent('<!doctype html><meta charset="utf-8"><body></body>');
    await page.addScriptTag({ content: bundle });
    // tsx keeps function names through a helper the page does not have.
    await page.evaluate('window.__name = (f) => f');
    const result = await page.evaluate((list) => {
      const r = (window as unknown as { parletteRender: Record<string, (b: string) => string> })
        .parletteRender;
      const run = (fn: (b: string) => string) => {
        for (let i = 0; i < 300; i++) fn(list[i % list.length]!); // warm-up
        const t0 = performance.now();
        let chars = 0;
        for (const b of list) chars += fn(b).length;
        return { ms: performance.now() - t0, chars };
      };
      const bare = run(r.bareMarkdown!);
      const full = run(r.renderMessageHtml!);
      const bare2 = run(r.bareMarkdown!);
      return { bare: Math.min(bare.ms, bare2.ms), full: full.ms };
    }, bodies);
    const perFull = (result.full / count) * 1000;
    const perBare = (result.bare / count) * 1000;
    console.log(`messages: ${count}`);
    console.log(
      `renderMessageHtml: ${perFull.toFixed(1)} µs/message (${Math.round(count / (result.full / 1000))} messages/s)`,
    );
    console.log(`reference, bare markdown-it: ${perBare.toFixed(1)} µs/message`);
    console.log(`ratio full/reference: ${(perFull / perBare).toFixed(2)}`);
  } finally {
    await chrome.close();
  }
}

await main();
