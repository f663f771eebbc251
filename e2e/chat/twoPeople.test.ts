// Two people chatting through the client in two browser contexts against the devserver.
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { mkdtempSync, rmSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, startDevserver, type RunningDevserver } from '../harness.ts';

const PASSWORD = 'parlette-demo';
const DANA = 'demo@parlette.local';
const ANA = 'ana@parlette.local';

function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.once('error', reject);
    s.listen(0, '127.0.0.1', () => {
      const port = (s.address() as { port: number }).port;
      s.close(() => resolve(port));
    });
  });
}

let seq = 0;
const unique = (label: string) => `${label} ${Date.now().toString(36)}${++seq}`;

describe('two people chatting', () => {
  let dataDir: string;
  let port: number;
  let server: RunningDevserver;
  let chrome: Browser;
  let origin: string;
  const contexts: BrowserContext[] = [];
  let dana: Page;
  let ana: Page;

  // A fixed port and data folder let the server be restarted under the same address.
  const start = () => startDevserver(['--seed', 'demo', '--port', String(port), '--data', dataDir]);

  beforeAll(async () => {
    dataDir = mkdtempSync(path.join(tmpdir(), 'parlette-chat-e2e-'));
    port = await freePort();
    [server, chrome] = await Promise.all([start(), launchChromium()]);
    origin = server.origin;
  });
  afterAll(async () => {
    for (const c of contexts) await c.close().catch(() => undefined);
    await chrome?.close();
    await server?.stop();
    rmSync(dataDir, { recursive: true, force: true });
  });

  // A failing step leaves both screens behind for a look.
  afterEach(async (ctx) => {
    if (ctx.task.result?.state !== 'fail') return;
    const name = ctx.task.name.replace(/\W+/g, '-').slice(0, 40);
    await dana
      ?.screenshot({ path: path.join(tmpdir(), `chat-e2e-${name}-dana.png`) })
      .catch(() => undefined);
    await ana
      ?.screenshot({ path: path.join(tmpdir(), `chat-e2e-${name}-ana.png`) })
      .catch(() => undefined);
  });

  async function signIn(email: string): Promise<Page> {
    const context = await chrome.newContext({ viewport: { width: 1280, height: 800 } });
    contexts.push(context);
    const page = await context.newPage();
    page.on('dialog', (d) => void d.accept(d.type() === 'prompt' ? '' : undefined));
    const reply = await page.request.post(origin + '/api/auth/login', {
      data: { email, password: PASSWORD },
    });
    expect(reply.status()).toBe(200);
    await page.goto(origin + '/');
    await page.locator('.sb-item').first().waitFor();
    return page;
  }

  async function openChannel(page: Page, name: string) {
    await page.locator('.sb-item', { hasText: new RegExp(`^#\\s*${name}`) }).click();
    await page.locator('.chat-title', { hasText: `#${name}` }).waitFor();
    await page.locator('.timeline .msg').first().waitFor();
  }

  async function send(page: Page, text: string, where = '.chat-page') {
    const field = page.locator(`${where} .composer-input`);
    await field.fill(text);
    await field.press('Enter');
  }

  const row = (page: Page, text: string, where = '.chat-page') =>
    page.locator(`${where} .timeline .msg`, { hasText: text });

  async function api(page: Page, method: 'get' | 'post', p: string, data?: unknown) {
    const r = await page.request[method](
      origin + '/api' + p,
      data === undefined ? undefined : { data },
    );
    expect(r.ok()).toBe(true);
    return r.status() === 204 ? undefined : r.json();
  }

  it('messages in a channel reach the other side live, both ways', async () => {
    [dana, ana] = await Promise.all([signIn(DANA), signIn(ANA)]);
    await Promise.all([openChannel(dana, 'general'), openChannel(ana, 'general')]);
    const hello = unique('hello from Dana');
    await send(dana, hello);
    await row(ana, hello).waitFor();
    const back = unique('hi Dana');
    await send(ana, back);
    await row(dana, back).waitFor();
    // Each side shows its own message once (the local copy was replaced, not duplicated).
    expect(await row(dana, hello).count()).toBe(1);
    expect(await row(ana, back).count()).toBe(1);
  });

  it('a thread reply shows in the pane and as a reply count on the other side', async () => {
    const root = unique('thread root');
    await send(dana, root);
    await row(ana, root).waitFor();
    await row(dana, root).hover();
    await row(dana, root).getByTitle('Reply in thread').click();
    await dana.locator('.thread-pane').waitFor();
    const reply = unique('reply in thread');
    await send(dana, reply, '.thread-pane');
    await row(dana, reply, '.thread-pane').waitFor();
    await row(ana, root).locator('.reply-chip', { hasText: '1 reply' }).waitFor();
    await row(ana, root).locator('.reply-chip').click();
    await row(ana, reply, '.thread-pane').waitFor();
    await ana.getByTitle('Close thread').click();
    await dana.getByTitle('Close thread').click();
  });

  it('reactions, pins, edits and deletions are seen by the other person', async () => {
    const text = unique('react to me');
    await send(dana, text);
    await row(ana, text).waitFor();

    await row(ana, text).hover();
    await row(ana, text).getByTitle('React 🎉').click();
    await row(dana, text).locator('.rx', { hasText: '1' }).waitFor();
    expect(await row(ana, text).locator('.rx.me').count()).toBe(1);

    await row(ana, text).hover();
    await row(ana, text).getByTitle('Pin to channel').click();
    await row(dana, text).getByLabel('Pinned message').waitFor();

    await row(dana, text).hover();
    await row(dana, text).getByTitle('Edit').click();
    const edited = unique('edited text');
    await row(dana, text).locator('textarea').fill(edited);
    await dana.getByRole('button', { name: 'Save' }).click();
    await row(ana, edited).waitFor();
    await row(ana, text).waitFor({ state: 'detached' });

    await row(dana, edited).hover();
    await row(dana, edited).getByTitle('Delete', { exact: true }).click();
    await row(ana, edited).waitFor({ state: 'detached' });
    await row(dana, edited).waitFor({ state: 'detached' });
  });

  it('unread badges and mentions raise the sidebar of someone elsewhere', async () => {
    await openChannel(ana, 'random');
    const general = ana.locator('.sb-item', { hasText: /^#\s*general/ });
    await send(dana, unique('plain news'));
    await general.locator('.sb-badge').waitFor();
    await send(dana, unique('@ana please look'));
    await general.locator('.sb-badge.mention').waitFor();
    await expect.poll(() => general.getAttribute('class')).toContain('unread');
    await openChannel(ana, 'general');
    await general.locator('.sb-badge').waitFor({ state: 'detached' });
  });

  it('"Mark unread from here" keeps the badge while the channel stays open', async () => {
    const text = unique('mark from here');
    await send(dana, text);
    await row(ana, text).waitFor();
    await row(ana, text).hover();
    await row(ana, text).getByTitle('Mark unread from here').click();
    const general = ana.locator('.sb-item', { hasText: /^#\s*general/ });
    await general.locator('.sb-badge').waitFor();
    await send(dana, unique('still unread'));
    await row(ana, 'still unread').waitFor();
    expect(await general.locator('.sb-badge').count()).toBe(1);
    await openChannel(ana, 'random');
    await openChannel(ana, 'general');
    await general.locator('.sb-badge').waitFor({ state: 'detached' });
  });

  it('an attachment reaches the other side and an HTML file previews in a sandbox', async () => {
    const dialogs: string[] = [];
    ana.on('dialog', (d) => dialogs.push(d.message()));
    await dana.locator('.chat-page input[type=file]').setInputFiles({
      name: 'Report.HTML',
      mimeType: 'text/html',
      buffer: Buffer.from('<h1>hi</h1><script>alert("from attachment")</script>'),
    });
    await dana.locator('.chat-page .att-chip', { hasText: 'Report.HTML' }).waitFor();
    const text = unique('see attached');
    await send(dana, text);
    await row(ana, text).locator('.att-file', { hasText: 'Report.HTML' }).click();
    const frame = ana.locator('.viewer iframe');
    await frame.waitFor();
    expect(await frame.getAttribute('sandbox')).toBe('');
    await ana.waitForTimeout(500);
    expect(dialogs).toEqual([]);
    await ana.keyboard.press('Escape');
    await ana.locator('.viewer').waitFor({ state: 'detached' });
  });

  it('a draft survives a reload', async () => {
    const draft = unique('unsent draft');
    await dana.locator('.chat-page .composer-input').fill(draft);
    await dana.reload();
    await expect.poll(() => dana.locator('.chat-page .composer-input').inputValue()).toBe(draft);
    await dana.locator('.chat-page .composer-input').fill('');
  });

  it('older pages load on scroll and the reading position stays on the same message', async () => {
    const list = (await api(dana, 'get', '/conversations')) as {
      conversations: { id: string; name: string }[];
    };
    const random = list.conversations.find((c) => c.name === 'random')!;
    for (let i = 0; i < 130; i++)
      await api(dana, 'post', `/conversations/${random.id}/messages`, {
        bodyMd: `history ${i}`,
        attachments: [],
      });
    await openChannel(dana, 'random');
    await row(dana, 'history 129').waitFor();
    const timeline = dana.locator('.chat-page .timeline');
    // The text of the first row whose bottom edge is inside the viewport.
    const topText = () =>
      dana.evaluate(() => {
        const box = document.querySelector('.chat-page .timeline')!.getBoundingClientRect();
        const rows = Array.from(document.querySelectorAll('.chat-page .timeline .msg'));
        const top = rows.find((r) => r.getBoundingClientRect().bottom > box.top + 1);
        return top?.querySelector('.msg-body')?.textContent?.trim() ?? null;
      });
    const loaded = async () => Number(await timeline.getAttribute('data-count'));
    const countBefore = await loaded();
    // Scroll up step by step, as a reader would, until an older page is put in front.
    let anchor: string | null = null;
    for (let i = 0; i < 40 && (await loaded()) === countBefore; i++) {
      await timeline.evaluate((el) => el.scrollBy(0, -400));
      anchor = await topText();
      await dana.waitForTimeout(150);
    }
    await dana.locator('.timeline-loading').waitFor({ state: 'detached' });
    expect(await loaded()).toBeGreaterThan(countBefore);
    await dana.waitForTimeout(500);
    const after = await topText();
    expect(anchor).toMatch(/^history \d+$/);
    const n = (t: string | null) => Number(/\d+/.exec(t ?? '')?.[0]);
    // The same message (give or take the row the scroll step was in) stays at the top.
    expect(Math.abs(n(after) - n(anchor))).toBeLessThanOrEqual(1);
  });

  it('a message sent around a server restart arrives exactly once', async () => {
    await Promise.all([openChannel(dana, 'general'), openChannel(ana, 'general')]);
    const before = unique('just before restart');
    await send(dana, before);
    await row(dana, before).and(dana.locator(':not(.pending)')).waitFor();
    await server.process.kill('SIGTERM');
    await new Promise((r) => server.process.once('exit', r));
    const during = unique('while down');
    await send(dana, during);
    // The failed send keeps the text in the field.
    await expect.poll(() => dana.locator('.chat-page .composer-input').inputValue()).toBe(during);
    server = await start();
    await dana.locator('.chat-page .composer-input').press('Enter');
    await row(ana, during).waitFor({ timeout: 30000 });
    await row(ana, before).waitFor({ timeout: 30000 });
    await dana.waitForTimeout(1500);
    for (const [page, text] of [
      [dana, before],
      [dana, during],
      [ana, before],
      [ana, during],
    ] as const)
      expect(await row(page, text).count()).toBe(1);
  });
});
