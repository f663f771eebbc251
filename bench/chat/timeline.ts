// A conversation paged back to 10,000 messages in Chromium against the devserver: script time of
// one re-render after a live change, JS heap, and frame intervals while scrolling. The same
// figures for a conversation of one page are measured in the same run as the reference.
import type { Page } from 'playwright-core';
import { launchChromium, startDevserver } from '../../e2e/harness.ts';

const TOTAL = Number(process.argv[2] ?? 10_000);

async function post(origin: string, cookie: string, path: string, body: unknown) {
  const r = await fetch(origin + '/api' + path, {
    method: 'POST',
    headers: { 'content-type': 'application/json', cookie },
    body: JSON.stringify(body),
  });
  if (!r.ok) throw new Error(`${path}: ${r.status} ${await r.text()}`);
  return r.status === 204 ? undefined : r.json();
}

async function measure(
  page: Page,
  origin: string,
  cookie: string,
  convId: string,
  channel: string,
  pageBack: boolean,
) {
  await page.goto(`${origin}/c/${convId}`);
  await page.locator('.chat-title', { hasText: `#${channel}` }).waitFor();
  await page.locator('.chat-page .timeline .msg').first().waitFor();
  const timeline = page.locator('.chat-page .timeline');
  if (pageBack) {
    // Page back to the start: scroll to the top until the list stops growing.
    let last = -1;
    for (let i = 0; i < 1000; i++) {
      const h = await timeline.evaluate((el) => el.scrollHeight);
      if (h === last && !(await page.locator('.timeline-loading').count())) {
        await page.waitForTimeout(400);
        if ((await timeline.evaluate((el) => el.scrollHeight)) === h) break;
      }
      last = h;
      await timeline.evaluate((el) => (el.scrollTop = 0));
      await page.waitForTimeout(60);
    }
  }
  const count = await page.evaluate(
    () => document.querySelectorAll('.chat-page .timeline [data-index]').length,
  );
  const rows = Number(await timeline.getAttribute('data-count'));
  await timeline.evaluate((el) => (el.scrollTop = el.scrollHeight));
  await page.waitForTimeout(500);

  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const metric = async (name: string) =>
    ((await cdp.send('Performance.getMetrics')).metrics.find((m) => m.name === name)?.value ??
      0) as number;
  await cdp.send('HeapProfiler.collectGarbage');
  const heap = await metric('JSHeapUsedSize');

  // One live change (a reaction on the newest message) re-renders the timeline.
  const newest = await page
    .locator('.chat-page .timeline .msg')
    .last()
    .getAttribute('data-message-id');
  const before = await metric('ScriptDuration');
  await post(origin, cookie, `/messages/${newest}/reactions`, { emoji: '👍' });
  await page.locator(`[data-message-id="${newest}"] .rx`).waitFor();
  await page.waitForTimeout(100);
  const scriptMs = ((await metric('ScriptDuration')) - before) * 1000;

  // Frame intervals while scrolling up through the list.
  const frames = await timeline.evaluate(
    (el) =>
      new Promise<number[]>((resolve) => {
        const out: number[] = [];
        let prev = performance.now();
        let n = 0;
        const step = (t: number) => {
          out.push(t - prev);
          prev = t;
          el.scrollTop = Math.max(0, el.scrollTop - 120);
          if (++n < 180 && el.scrollTop > 0) requestAnimationFrame(step);
          else resolve(out.slice(1));
        };
        requestAnimationFrame(step);
      }),
  );
  frames.sort((a, b) => a - b);
  const p95 = frames[Math.floor(frames.length * 0.95)] ?? 0;
  await cdp.detach();
  return {
    rendered: count,
    rows,
    heapMb: heap / 1_048_576,
    scriptMs,
    p95,
    max: frames[frames.length - 1] ?? 0,
  };
}

async function main() {
  const server = await startDevserver(['--seed', 'demo']);
  const chrome = await launchChromium();
  try {
    const login = await fetch(server.origin + '/api/auth/login', {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: JSON.stringify({ email: 'demo@parlette.local', password: 'parlette-demo' }),
    });
    const cookie = (login.headers.getSetCookie?.() ?? []).map((c) => c.split(';')[0]).join('; ');
    const big = (await post(server.origin, cookie, '/conversations', {
      kind: 'channel',
      name: 'bench-big',
    })) as { id: string };
    const small = (await post(server.origin, cookie, '/conversations', {
      kind: 'channel',
      name: 'bench-small',
    })) as { id: string };
    const bodies = [
      'Short note',
      'A **bold** claim with `code` and a link https://example.com',
      '@ana please check this',
      'Multi\nline\nmessage',
    ];
    const t0 = Date.now();
    for (let i = 0; i < TOTAL; i += 16) {
      await Promise.all(
        Array.from({ length: Math.min(16, TOTAL - i) }, (_, k) =>
          post(server.origin, cookie, `/conversations/${big.id}/messages`, {
            bodyMd: `${bodies[(i + k) % 4]} #${i + k}`,
            attachments: [],
          }),
        ),
      );
    }
    for (let i = 0; i < 40; i++)
      await post(server.origin, cookie, `/conversations/${small.id}/messages`, {
        bodyMd: `${bodies[i % 4]} #${i}`,
        attachments: [],
      });
    console.log(`seeded ${TOTAL} messages in ${((Date.now() - t0) / 1000).toFixed(1)} s`);

    const ctx = await chrome.newContext({ viewport: { width: 1280, height: 800 } });
    await ctx.addCookies(
      cookie.split('; ').map((c) => {
        const [name, ...v] = c.split('=');
        return { name: name!, value: v.join('='), url: server.origin };
      }),
    );
    // tsx keeps function names through a helper the page does not have.
    await ctx.addInitScript('window.__name = (f) => f');
    const page = await ctx.newPage();
    const ref = await measure(page, server.origin, cookie, small.id, 'bench-small', false);
    const full = await measure(page, server.origin, cookie, big.id, 'bench-big', true);
    const line = (label: string, r: typeof ref) =>
      console.log(
        `${label}: ${r.rows} rows loaded, ${r.rendered} drawn; re-render script ${r.scriptMs.toFixed(1)} ms; heap ${r.heapMb.toFixed(1)} MB; scroll frames p95 ${r.p95.toFixed(1)} ms, max ${r.max.toFixed(1)} ms`,
      );
    line('reference (one page)', ref);
    line(`paged back (${TOTAL})`, full);
    console.log(
      `ratios paged/reference: script ${(full.scriptMs / Math.max(ref.scriptMs, 0.1)).toFixed(2)}, heap ${(full.heapMb / ref.heapMb).toFixed(2)}, p95 frame ${(full.p95 / Math.max(ref.p95, 0.1)).toFixed(2)}`,
    );
  } finally {
    await chrome.close();
    await server.stop();
  }
}

await main();
