import type { Browser, Page } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, startDevserver, type RunningDevserver } from '../harness.ts';
import { newAccount, readTelemetry, signInWithPassword, signUpViaApi, until } from './helpers.ts';

type Ev = { type: string; _c?: string; message?: { bodyMd?: string }; gapMs?: number };

async function events(page: Page): Promise<Ev[]> {
  return page.evaluate(() => (window as unknown as { __events: Ev[] }).__events);
}

async function post(page: Page, path: string, body?: unknown): Promise<unknown> {
  return page.evaluate(
    async ([p, b]) => {
      const r = await fetch(p as string, {
        method: 'POST',
        credentials: 'include',
        headers: b === undefined ? {} : { 'content-type': 'application/json' },
        body: b === undefined ? undefined : JSON.stringify(b),
      });
      return r.status === 204 ? null : r.json();
    },
    [path, body],
  );
}

describe('live event bus and error reports against the devserver', () => {
  let server: RunningDevserver;
  let chrome: Browser;
  let page: Page;
  let channelId: string;
  const sockets: string[] = [];

  beforeAll(async () => {
    server = await startDevserver(['--faults', '--telemetry-readback']);
    chrome = await launchChromium();
    const a = newAccount();
    await signUpViaApi(server.origin, a);
    page = await chrome.newPage();
    page.on('websocket', (ws) => sockets.push(ws.url()));
    // Opting in to the debug hook lets the test listen on the page's bus.
    await page.addInitScript(() => {
      const w = window as unknown as Record<string, unknown>;
      w.__events = [];
      const debug: Record<string, unknown> = {};
      w.__PARLETTE_DEBUG__ = debug;
      const timer = setInterval(() => {
        const bus = debug.eventBus as { on(l: (e: unknown) => void): void } | undefined;
        if (!bus) return;
        clearInterval(timer);
        bus.on((e) => (w.__events as unknown[]).push(e));
      }, 1);
    });
    await signInWithPassword(page, server.origin, a);
    await until(async () => (await events(page)).some((e) => e.type === 'hello'), 'hello');
    const list = (await page.evaluate(async () =>
      (await fetch('/api/conversations', { credentials: 'include' })).json(),
    )) as { conversations: { id: string; kind: string }[] };
    channelId = list.conversations.find((c) => c.kind === 'channel')!.id;
  });
  afterAll(async () => {
    await chrome?.close();
    await server?.stop();
  });

  const said = (evs: Ev[], text: string) =>
    evs.filter((e) => e.type === 'message.new' && e.message?.bodyMd === text);

  it('reconnects after the server drops it and resumes without a duplicate', async () => {
    await post(page, `/api/conversations/${channelId}/messages`, { bodyMd: 'before the drop' });
    await until(
      async () => said(await events(page), 'before the drop').length === 1,
      'first message',
    );
    const before = (await events(page)).length;

    // Held live delivery plus a replay after reconnecting would deliver "during" twice.
    await post(page, '/__test/faults/pause');
    await post(page, `/api/conversations/${channelId}/messages`, { bodyMd: 'during the outage' });
    await post(page, '/__test/faults/drop');
    await until(
      async () => (await events(page)).slice(before).some((e) => e.type === 'bus.resumed'),
      'resume',
    );
    await post(page, '/__test/faults/resume');
    await post(page, `/api/conversations/${channelId}/messages`, { bodyMd: 'after the outage' });
    await until(
      async () => said(await events(page), 'after the outage').length === 1,
      'last message',
    );

    const evs = await events(page);
    expect(said(evs, 'during the outage')).toHaveLength(1);
    expect(evs.filter((e) => e.type === 'hello')).toHaveLength(2);
    expect(evs.some((e) => e.type === 'bus.resynced')).toBe(false);
    expect(sockets.at(-1)).toMatch(/[?&]cursor=\d+-\d+/);
  });

  it('announces a resync when the cursor has aged out', async () => {
    const before = (await events(page)).length;
    await post(page, '/__test/faults/age-out');
    await post(page, '/__test/faults/drop');
    const ev = await until(
      async () => (await events(page)).slice(before).find((e) => e.type === 'bus.resynced'),
      'resync',
    );
    expect(typeof ev.gapMs).toBe('number');
    // Still live afterwards.
    await post(page, `/api/conversations/${channelId}/messages`, { bodyMd: 'after the resync' });
    await until(
      async () => said(await events(page), 'after the resync').length === 1,
      'live again',
    );
  });

  it('reports an uncaught error to /telemetry/crash once', async () => {
    await page.evaluate(() => {
      const w = window as unknown as Record<string, () => void>;
      w.boom = () => {
        throw new Error('e2e boom');
      };
      setTimeout(w.boom, 0);
      setTimeout(w.boom, 0);
    });
    const items = await until(async () => {
      const got = await readTelemetry(server.origin, 'crash');
      const mine = got.filter((i) => i.body.message === 'e2e boom');
      return mine.length > 0 ? mine : null;
    }, 'the crash report');
    await new Promise((r) => setTimeout(r, 500));
    const all = (await readTelemetry(server.origin, 'crash')).filter(
      (i) => i.body.message === 'e2e boom',
    );
    expect(all).toHaveLength(1);
    expect(items[0]!.contentType).toMatch(/^text\/plain/);
    expect(items[0]!.body).toMatchObject({
      errorType: 'error',
      name: 'Error',
      shell: false,
      appVersion: 'web',
    });
    expect(items[0]!.body.url).not.toContain('?');
  });
});
