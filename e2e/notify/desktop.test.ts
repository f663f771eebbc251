// The page's side of the desktop shell: notifications, the unread badge and deep links, with a
// recording stand-in for the shell's bridge in Chromium against the devserver.
import type { Browser, BrowserContext, Page } from 'playwright-core';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, afterEach, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, startDevserver, type RunningDevserver } from '../harness.ts';
import { until } from '../foundation/helpers.ts';

const PASSWORD = 'parlette-demo';
const DANA = 'demo@parlette.local';
const ANA = 'ana@parlette.local';

interface Call {
  command: string;
  args?: Record<string, unknown>;
}
interface ConversationRow {
  id: string;
  kind: string;
  name: string | null;
  memberIds: string[];
}

type ShellWindow = {
  __shellCalls: Call[];
  __shellEmit(event: string, payload: unknown): void;
};

// Installed before the page's own scripts: answers the boot commands, keeps the secret in
// memory, records every call and lets the test push events.
function installFakeShell(origin: string) {
  const w = window as unknown as Record<string, unknown>;
  const calls: { command: string; args?: unknown }[] = [];
  const listeners = new Map<string, Set<(p: unknown) => void>>();
  let secret: string | null = null;
  w.__shellCalls = calls;
  w.__shellEmit = (event: string, payload: unknown) => {
    for (const h of listeners.get(event) ?? []) h(payload);
  };
  w.__PARLETTE_SHELL__ = {
    async invoke(command: string, args?: { value?: string }) {
      calls.push({ command, args });
      switch (command) {
        case 'shell_config':
          return {
            serverOrigin: origin,
            apiBase: origin + '/api',
            wsBase: origin.replace(/^http/, 'ws'),
            version: '1.0.0-test',
            platform: 'linux',
          };
        case 'secret_get':
          return secret;
        case 'secret_set':
          secret = args?.value ?? null;
          return null;
        case 'secret_delete':
          secret = null;
          return null;
        case 'crash_take':
          return [];
        default:
          return null;
      }
    },
    async listen(event: string, handler: (p: unknown) => void) {
      if (!listeners.has(event)) listeners.set(event, new Set());
      listeners.get(event)!.add(handler);
      return () => listeners.get(event)!.delete(handler);
    },
  };
}

const calls = (page: Page, command: string) =>
  page.evaluate(
    (c) => (window as unknown as ShellWindow).__shellCalls.filter((x) => x.command === c),
    command,
  );
const emitLink = (page: Page, url: string) =>
  page.evaluate(
    (u) => (window as unknown as ShellWindow).__shellEmit('shell://link', { url: u }),
    url,
  );
const lastBadge = async (page: Page) => {
  const sets = await calls(page, 'badge_set');
  return sets.length ? (sets[sets.length - 1]!.args!.count as number) : null;
};

describe('desktop notifications, badge and deep links through the shell bridge', () => {
  let server: RunningDevserver;
  let chrome: Browser;
  let origin: string;
  const contexts: BrowserContext[] = [];
  let dana: Page;
  let ana: BrowserContext;
  let workspaceId: string;
  let anaMemberId: string;
  let general: ConversationRow;
  let other: ConversationRow;
  let quiet: ConversationRow;
  let dm: ConversationRow;
  let seq = 0;
  const unique = (label: string) => `${label} ${Date.now().toString(36)}${++seq}`;

  beforeAll(async () => {
    // A long poll interval: a device login finishes quickly only when a login link wakes it.
    [server, chrome] = await Promise.all([
      startDevserver(['--seed', 'demo', '--device-interval', '30']),
      launchChromium(),
    ]);
    origin = server.origin;
  });
  afterAll(async () => {
    for (const c of contexts) await c.close().catch(() => undefined);
    await chrome?.close();
    await server?.stop();
  });
  afterEach(async (ctx) => {
    if (ctx.task.result?.state !== 'fail') return;
    const name = ctx.task.name.replace(/\W+/g, '-').slice(0, 40);
    await dana
      ?.screenshot({ path: path.join(tmpdir(), `notify-e2e-${name}.png`) })
      .catch(() => undefined);
  });

  async function context(email?: string): Promise<BrowserContext> {
    const c = await chrome.newContext({ viewport: { width: 1280, height: 800 } });
    contexts.push(c);
    if (email) {
      const r = await c.request.post(origin + '/api/auth/login', {
        data: { email, password: PASSWORD },
      });
      expect(r.status()).toBe(200);
    }
    return c;
  }

  async function shellPage(c: BrowserContext): Promise<Page> {
    const page = await c.newPage();
    await page.addInitScript(installFakeShell, origin);
    return page;
  }

  async function api<T>(c: BrowserContext, method: 'get' | 'post', p: string, data?: unknown) {
    const r = await c.request[method](origin + '/api' + p, data === undefined ? {} : { data });
    expect(r.ok(), `${method} ${p}: ${r.status()}`).toBe(true);
    return (r.status() === 204 ? undefined : await r.json()) as T;
  }

  const post = (c: ConversationRow, bodyMd: string) =>
    api<{ message: { id: string } }>(ana, 'post', `/conversations/${c.id}/messages`, { bodyMd });

  // Emulated focus makes every page look focused; without it, a page behind another has none.
  let cover: Page | null = null;
  async function setFocused(page: Page, focused: boolean) {
    const cdp = await page.context().newCDPSession(page);
    await cdp.send('Emulation.setFocusEmulationEnabled', { enabled: focused });
    await cdp.detach();
    if (focused) await page.bringToFront();
    else {
      cover ??= await page.context().newPage();
      await cover.bringToFront();
    }
    expect(await page.evaluate(() => document.hasFocus())).toBe(focused);
  }

  async function openChannel(page: Page, c: ConversationRow) {
    await page.locator('.sb-item', { hasText: new RegExp(`^#\\s*${c.name}`) }).click();
    await page.locator('.chat-title', { hasText: `#${c.name}` }).waitFor();
  }

  it('boots signed in with the first badge count sent', async () => {
    const danaCtx = await context(DANA);
    ana = await context(ANA);
    const me = await api<{ workspaceId: string }>(danaCtx, 'get', '/me');
    workspaceId = me.workspaceId;
    anaMemberId = (await api<{ memberId: string }>(ana, 'get', '/me')).memberId;
    const { conversations } = await api<{ conversations: ConversationRow[] }>(
      danaCtx,
      'get',
      '/conversations',
    );
    const shared = conversations.filter(
      (c) => c.kind === 'channel' && c.memberIds.includes(anaMemberId),
    );
    expect(shared.length).toBeGreaterThanOrEqual(3);
    [general, other, quiet] = shared as [ConversationRow, ConversationRow, ConversationRow];
    dm = conversations.find((c) => c.kind === 'dm' && c.memberIds.includes(anaMemberId))!;
    expect(dm).toBeTruthy();
    await api(danaCtx, 'post', `/conversations/${quiet.id}/mute`, { muted: true });

    dana = await shellPage(danaCtx);
    await dana.goto(origin + '/c/' + other.id);
    await dana.locator('.chat-title', { hasText: `#${other.name}` }).waitFor();
    await until(async () => (await lastBadge(dana)) !== null, 'the first badge_set');
  });

  it('notifies of a mention while the window has no focus; reading lowers the badge', async () => {
    await setFocused(dana, false);
    const before = (await lastBadge(dana))!;
    const text = unique('see the release');
    const { message } = await post(
      general,
      `## Heads up\n@dana **${text}** in [the notes](https://example.test/n) \`now\``,
    );
    const shown = await until(
      async () => (await calls(dana, 'notify_show')).find((c) => c.args?.tag === general.id),
      'notify_show for the mention',
    );
    expect(shown.args).toEqual({
      title: 'Ana Ortiz · #' + general.name,
      body: `Heads up @dana ${text} in the notes now`,
      link: `parlette://c/${workspaceId}/${general.id}/${message.id}`,
      tag: general.id,
    });
    await until(async () => (await lastBadge(dana)) === before + 1, 'the badge to rise');

    await openChannel(dana, general);
    await until(async () => (await lastBadge(dana)) === before, 'the badge to fall again');
  });

  it('stays quiet for the open conversation with focus and for a muted one', async () => {
    await setFocused(dana, true);
    const badge = await lastBadge(dana);
    const open = unique('open and focused');
    await post(general, `@dana ${open}`);
    await dana.locator('.chat-page .timeline .msg', { hasText: open }).waitFor();
    await post(quiet, `@dana ${unique('muted')}`);
    // A direct message afterwards does notify; events arrive in order, so the two before it
    // have been decided by then.
    const sentinel = unique('direct');
    await post(dm, sentinel);
    await until(
      async () => (await calls(dana, 'notify_show')).find((c) => c.args?.body === sentinel),
      'the direct message notification',
    );
    const tags = (await calls(dana, 'notify_show')).map((c) => c.args?.tag);
    expect(tags.filter((t) => t === quiet.id)).toEqual([]);
    expect(tags.filter((t) => t === general.id)).toHaveLength(1);
    // Only the direct message counts on the badge.
    await until(async () => (await lastBadge(dana)) === badge! + 1, 'the badge to count the DM');
  });

  it('opens a conversation link of this workspace and refuses others', async () => {
    await emitLink(dana, `parlette://c/${workspaceId}/${other.id}/`);
    await dana.waitForURL((u) => u.pathname === '/c/' + other.id);

    await emitLink(dana, `parlette://c/${workspaceId}/${dm.id}`);
    await dana.waitForURL((u) => u.pathname === '/d/' + anaMemberId);

    const notices = dana.getByRole('status');
    await emitLink(dana, `parlette://c/ws_elsewhere/${other.id}`);
    await notices
      .getByText('That link is for another team. Switch teams and open it again.')
      .waitFor();
    expect(new URL(dana.url()).pathname).toBe('/d/' + anaMemberId);

    let listReads = 0;
    dana.on('request', (r) => {
      if (r.method() === 'GET' && new URL(r.url()).pathname === '/api/conversations') listReads++;
    });
    await emitLink(dana, `parlette://c/${workspaceId}/c_no_such_conversation`);
    await notices.getByText('That conversation could not be found.').waitFor();
    expect(listReads).toBe(1);
    expect(new URL(dana.url()).pathname).toBe('/d/' + anaMemberId);
  });

  it('keeps an invitation link across sign-in, then opens the invitation screen', async () => {
    const page = await shellPage(await context());
    const logs: string[] = [];
    page.on('console', (m) => logs.push(m.text()));
    await page.goto(origin + '/login');
    await page.getByLabel('Email').waitFor();
    const token = 'inv_' + 'a1b2c3d4'.repeat(3);
    await emitLink(page, 'parlette://invite/' + token);
    await emitLink(page, 'parlette://invite/tooshort');
    expect(new URL(page.url()).pathname).toBe('/login');

    await page.getByLabel('Email').fill(DANA);
    await page.getByLabel('Password').fill(PASSWORD);
    await page.getByRole('button', { name: 'Sign in', exact: true }).click();
    await page.waitForURL((u) => u.pathname === '/invite/' + token);
    expect(logs).toContain('[shell] deeplink resumed after login parlette://invite/<redacted>');
    expect(logs).toContain('[shell] ignored a malformed deep link');
    expect(logs.join('\n')).not.toContain(token);
  });

  it('completes a waiting device login with the proof of a login link', async () => {
    const page = await shellPage(await context());
    const polls: string[] = [];
    page.on('request', (r) => {
      if (r.url().endsWith('/api/auth/device/poll')) polls.push(r.postData() ?? '');
    });
    await page.goto(origin + '/login');
    await page.getByRole('button', { name: 'Continue with Google' }).click();
    const code = (await page.getByTestId('device-code').textContent())!.trim();
    const opened = await until(
      async () => (await calls(page, 'open_external'))[0]?.args?.url as string | undefined,
      'the verify URL to be opened',
    );

    const approver = await (await context()).newPage();
    const verify = new URL(opened);
    verify.searchParams.delete('return');
    await approver.goto(verify.toString());
    await approver.getByLabel('Email').fill(ANA);
    await approver.getByLabel('Password').fill(PASSWORD);
    await approver.getByRole('button', { name: 'Sign in' }).click();
    await approver.getByRole('button', { name: 'Approve' }).click();
    const link = await approver.getByRole('link', { name: 'Open Parlette' }).getAttribute('href');
    expect(link).toMatch(/^parlette:\/\/login\//);

    // The user code of the link may differ in letter case from the one shown.
    await emitLink(page, link!.replace(code, code.toLowerCase()));
    await page
      .getByRole('navigation', { name: 'Workspace', exact: true })
      .waitFor({ timeout: 15000 });
    expect(polls.some((p) => p.includes('"proof"'))).toBe(true);
    expect((await calls(page, 'secret_set')).length).toBe(1);
  });
});
