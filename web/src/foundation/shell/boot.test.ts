import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  bootShell,
  createShellTokenStore,
  deliverDeepLink,
  describeInstallError,
  describeUpdateError,
  externalTarget,
  setDeepLinkHandler,
  type BootOptions,
} from './boot';
import type { ShellBridge } from './bridge';

type Handler = (p: unknown) => void;

function fakeBridge(answers: Record<string, (args?: unknown) => unknown>) {
  const log: string[] = [];
  const handlers: Record<string, Handler> = {};
  const bridge: ShellBridge = {
    async invoke(command, args) {
      log.push(command + (args ? ' ' + JSON.stringify(args) : ''));
      const a = answers[command];
      return a ? a(args) : null;
    },
    async listen(event, handler) {
      log.push('listen ' + event);
      handlers[event] = handler;
      return () => undefined;
    },
  };
  return { bridge, log, handlers };
}

function options(bridge: ShellBridge | null, over: Partial<BootOptions> = {}) {
  const calls = {
    links: [] as string[],
    crashes: [] as unknown[],
    updateErrors: [] as unknown[],
    down: [] as string[],
  };
  const opts: BootOptions = {
    bridge,
    setServerOrigin: () => true,
    setTokenStore: () => undefined,
    onLink: (u) => calls.links.push(u),
    onSecretDown: (m) => calls.down.push(m),
    onUpdate: () => undefined,
    onUpdateError: (i) => calls.updateErrors.push(i),
    onNativeCrash: (c) => calls.crashes.push(c),
    ...over,
  };
  return { opts, calls };
}

const fail = (text: string) => () => {
  throw text;
};

describe('bootShell', () => {
  it('does nothing in a plain browser', async () => {
    expect(await bootShell(options(null).opts)).toEqual({ shell: false });
  });

  it('runs the handshake in order: config, secret, subscriptions, ready, crashes', async () => {
    const { bridge, log, handlers } = fakeBridge({
      shell_config: () => ({ serverOrigin: 'http://127.0.0.1:8787', version: '1.0.0' }),
      secret_get: () => 'tok',
      crash_take: () => [
        ...Array.from({ length: 6 }, (_, i) => ({
          name: 'NativePanic',
          message: 'm' + i,
          stack: 's',
          atMs: i,
        })),
      ],
    });
    const { opts, calls } = options(bridge);
    const r = await bootShell(opts);
    expect(r).toEqual({
      shell: true,
      ok: true,
      config: { serverOrigin: 'http://127.0.0.1:8787', version: '1.0.0' },
    });
    expect(log).toEqual([
      'shell_config',
      'secret_get',
      'listen shell://link',
      'listen shell://secret-down',
      'listen shell://update',
      'listen shell://update-error',
      'shell_ready',
      'crash_take',
    ]);
    expect(calls.crashes).toHaveLength(5);
    handlers['shell://link']!({ url: 'parlette://c/w/c' });
    handlers['shell://link']!({ url: 5 });
    expect(calls.links).toEqual(['parlette://c/w/c']);
    handlers['shell://update-error']!({ detail: '404' });
    handlers['shell://update-error']!({ kind: 'http', detail: '404' });
    expect(calls.updateErrors).toEqual([{ stage: 'check', kind: 'http', detail: '404' }]);
  });

  it('takes only well-formed crash entries among the first five', async () => {
    const { bridge } = fakeBridge({
      shell_config: () => ({ serverOrigin: 'https://s.example' }),
      crash_take: () => [
        { name: 'A', message: 'm', stack: 's', atMs: 1 },
        { name: 'B', message: 'm' },
        ['list'],
        { name: 'C', message: 'm', stack: 's' },
        null,
        { name: 'D', message: 'm', stack: 's' },
      ],
    });
    const { opts, calls } = options(bridge);
    await bootShell(opts);
    expect(calls.crashes).toEqual([
      { name: 'A', message: 'm', stack: 's', atMs: 1 },
      { name: 'C', message: 'm', stack: 's' },
    ]);
  });

  it('ends in a boot error when shell_config fails or the origin is refused', async () => {
    const a = fakeBridge({ shell_config: fail('config: BadScheme') });
    expect(await bootShell(options(a.bridge).opts)).toEqual({
      shell: true,
      ok: false,
      error: 'config: BadScheme',
    });
    expect(a.log).toEqual(['shell_config']);
    const b = fakeBridge({ shell_config: () => ({ serverOrigin: 'http://evil.example' }) });
    expect(await bootShell(options(b.bridge, { setServerOrigin: () => false }).opts)).toEqual({
      shell: true,
      ok: false,
      error: 'config: server origin rejected',
    });
  });

  it('survives failing ready, crash intake and onConfig', async () => {
    const { bridge } = fakeBridge({
      shell_config: () => ({ serverOrigin: 'https://s.example' }),
      shell_ready: fail('nope'),
      crash_take: fail('nope'),
    });
    const { opts } = options(bridge, {
      onConfig: () => {
        throw new Error('x');
      },
    });
    expect((await bootShell(opts)).shell).toBe(true);
  });
});

describe('shell token store', () => {
  it('writes one at a time in call order; an empty set deletes', async () => {
    const { bridge, log } = fakeBridge({ secret_get: () => '' });
    const s = await createShellTokenStore(bridge, () => undefined);
    expect(s.get()).toBeNull();
    s.set('a');
    s.set('b');
    s.set('');
    expect(s.get()).toBeNull();
    await s.flush();
    expect(log.slice(1)).toEqual([
      'secret_set {"value":"a"}',
      'secret_set {"value":"b"}',
      'secret_delete',
    ]);
  });

  it('goes down once on the first failure and skips later writes, keeping the cached token', async () => {
    const down = vi.fn();
    const { bridge, log } = fakeBridge({
      secret_get: () => 'old',
      secret_set: fail('secret: locked'),
    });
    const s = await createShellTokenStore(bridge, down);
    expect(s.get()).toBe('old');
    s.set('n1');
    s.set('n2');
    await s.flush();
    expect(s.isDown()).toBe(true);
    expect(s.get()).toBe('n2');
    expect(down).toHaveBeenCalledTimes(1);
    expect(down).toHaveBeenCalledWith('secret: locked');
    expect(log.filter((l) => l.startsWith('secret_set'))).toHaveLength(1);
  });

  it('is down from the start when the first read fails', async () => {
    const down = vi.fn();
    const { bridge } = fakeBridge({ secret_get: fail('secret: no service') });
    const s = await createShellTokenStore(bridge, down);
    expect(s.isDown()).toBe(true);
    expect(down).toHaveBeenCalledWith('secret: no service');
  });
});

describe('deep link buffer', () => {
  afterEach(() => setDeepLinkHandler(null));
  it('keeps the first eight links until a handler registers, then delivers in order', () => {
    for (let i = 1; i <= 9; i++) deliverDeepLink('l' + i);
    const got: string[] = [];
    setDeepLinkHandler((u) => got.push(u));
    expect(got).toEqual(['l1', 'l2', 'l3', 'l4', 'l5', 'l6', 'l7', 'l8']);
    deliverDeepLink('direct');
    expect(got.at(-1)).toBe('direct');
    setDeepLinkHandler(null);
    deliverDeepLink('later');
    const again: string[] = [];
    setDeepLinkHandler((u) => again.push(u));
    expect(again).toEqual(['later']);
  });
});

describe('update and link descriptions', () => {
  it.each([
    [{ stage: 'check', kind: 'http', detail: '404' }, 'update check failed: http (404)'],
    [{ stage: 'install', kind: 'signature', detail: '' }, 'update install failed: signature'],
    [{ stage: 'download', kind: 'http', detail: '4040' }, 'update install failed: http'],
    [{ stage: 'check', kind: 'http', detail: '604' }, 'update check failed: http'],
    [
      { stage: 'check', kind: 'k'.repeat(50), detail: 'abc' },
      'update check failed: ' + 'k'.repeat(40),
    ],
  ])('%j', (info, message) => {
    expect(describeUpdateError(info)).toEqual({ name: 'UpdateError', message });
  });

  it('describes install failures with collapsed white space', () => {
    expect(describeInstallError(new Error('  disk \n  full  '))).toEqual({
      name: 'UpdateError',
      message: 'update install failed: disk full',
    });
    expect(describeInstallError(new Error(''))).toEqual({
      name: 'UpdateError',
      message: 'update install failed',
    });
  });

  it.each([
    ['<a href="https://other.example/x">', 'https://other.example/x'],
    ['<a href="mailto:a@b.example">', 'mailto:a@b.example'],
    ['<a href="https://app.example/page">', null],
    ['<a href="http://other.example/">', null],
    ['<a href="/relative">', null],
    ['<a href="https://other.example/f" download>', null],
  ])('%s → %s', (html, target) => {
    const div = document.createElement('div');
    div.innerHTML = html + 'x</a>';
    expect(externalTarget(div.firstElementChild!, 'https://app.example')).toBe(target);
  });
});

describe('external link interception', () => {
  it('hands primary clicks on outside https links to the shell and leaves the rest', async () => {
    const { interceptExternalLinks } = await import('./boot');
    const opened: unknown[] = [];
    const bridge: ShellBridge = {
      invoke: async (command, args) => {
        opened.push([command, args]);
        return null;
      },
      listen: async () => () => undefined,
    };
    const off = interceptExternalLinks(bridge);
    document.body.innerHTML =
      '<a id="out" href="https://elsewhere.example/x"><span id="inner">go</span></a>' +
      '<a id="dl" href="https://elsewhere.example/f" download>file</a>';
    const click = (id: string, button = 0) => {
      const ev = new MouseEvent('click', { bubbles: true, cancelable: true, button });
      document.getElementById(id)!.dispatchEvent(ev);
      return ev.defaultPrevented;
    };
    expect(click('inner')).toBe(true);
    expect(click('out', 1)).toBe(false);
    expect(click('dl')).toBe(false);
    off();
    expect(click('inner')).toBe(false);
    expect(opened).toEqual([['open_external', { url: 'https://elsewhere.example/x' }]]);
  });
});
