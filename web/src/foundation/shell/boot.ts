// Boot handshake with the desktop shell, the shell-backed token store, the deep link buffer and
// the interception of external links.
import type { TokenStore } from '../api/session';
import { reportClientError } from '../reporter';
import { messageOf, type ShellBridge } from './bridge';

export interface ShellConfig {
  serverOrigin?: unknown;
  version?: unknown;
  [k: string]: unknown;
}

export interface NativeCrash {
  name: string;
  message: string;
  stack: string;
  atMs?: number;
}

export interface UpdateErrorInfo {
  stage: string;
  kind: string;
  detail: string;
}

export interface BootOptions {
  bridge: ShellBridge | null;
  setServerOrigin(origin: string | null | undefined): boolean;
  onConfig?(config: ShellConfig): void;
  setTokenStore(store: TokenStore): void;
  onLink(url: string): void;
  onSecretDown(message: string): void;
  onUpdate(version: string): void;
  onUpdateError?(info: UpdateErrorInfo): void;
  onNativeCrash(crash: NativeCrash): void;
}

export type BootResult =
  | { shell: false }
  | { shell: true; ok: false; error: string }
  | { shell: true; ok: true; config: ShellConfig };

export interface ShellTokenStore extends TokenStore {
  flush(): Promise<void>;
  isDown(): boolean;
}

/** The token store backed by the shell's secret commands; answers after its first read. */
export async function createShellTokenStore(
  bridge: ShellBridge,
  onDown: (message: string) => void,
): Promise<ShellTokenStore> {
  let token: string | null = null;
  let down = false;
  let chain: Promise<void> = Promise.resolve();
  const markDown = (e: unknown) => {
    if (down) return;
    down = true;
    try {
      onDown(messageOf(e));
    } catch {
      // the notice is best effort
    }
  };
  try {
    const v = await bridge.invoke('secret_get');
    token = typeof v === 'string' && v !== '' ? v : null;
  } catch (e) {
    markDown(e);
  }
  const queue = (command: string, args?: Record<string, unknown>) => {
    chain = chain.then(async () => {
      if (down) return;
      try {
        await bridge.invoke(command, args);
      } catch (e) {
        markDown(e);
      }
    });
  };
  const store: ShellTokenStore = {
    get: () => token,
    set(value) {
      if (!value) {
        store.clear();
        return;
      }
      token = value;
      queue('secret_set', { value });
    },
    clear() {
      token = null;
      queue('secret_delete');
    },
    flush: () => chain,
    isDown: () => down,
  };
  return store;
}

export async function bootShell(opts: BootOptions): Promise<BootResult> {
  const bridge = opts.bridge;
  if (!bridge) return { shell: false };
  let config: ShellConfig;
  try {
    const c = await bridge.invoke('shell_config');
    config = (c && typeof c === 'object' ? c : {}) as ShellConfig;
  } catch (e) {
    return { shell: true, ok: false, error: messageOf(e) };
  }
  try {
    opts.onConfig?.(config);
  } catch {
    // the version is cosmetic
  }
  const origin = typeof config.serverOrigin === 'string' ? config.serverOrigin : '';
  if (!opts.setServerOrigin(origin)) {
    return { shell: true, ok: false, error: 'config: server origin rejected' };
  }
  opts.setTokenStore(await createShellTokenStore(bridge, opts.onSecretDown));

  const obj = (p: unknown): Record<string, unknown> | null =>
    p && typeof p === 'object' && !Array.isArray(p) ? (p as Record<string, unknown>) : null;
  const guard = (fn: () => void) => {
    try {
      fn();
    } catch {
      // one handler's failure never stops the others
    }
  };
  const subscribe = async (event: string, handler: (p: unknown) => void) => {
    try {
      await bridge.listen(event, (p) => guard(() => handler(p)));
    } catch {
      // a missing event leaves the rest of the boot intact
    }
  };
  await subscribe('shell://link', (p) => {
    const url = obj(p)?.url;
    if (typeof url === 'string') opts.onLink(url);
  });
  await subscribe('shell://secret-down', (p) => {
    const m = obj(p)?.message;
    opts.onSecretDown(typeof m === 'string' ? m : '');
  });
  await subscribe('shell://update', (p) => {
    const v = obj(p)?.version;
    if (typeof v === 'string') opts.onUpdate(v);
  });
  if (opts.onUpdateError) {
    const onUpdateError = opts.onUpdateError;
    await subscribe('shell://update-error', (p) => {
      const o = obj(p);
      if (!o || typeof o.kind !== 'string') return;
      onUpdateError({
        stage: typeof o.stage === 'string' ? o.stage : 'check',
        kind: o.kind,
        detail: typeof o.detail === 'string' ? o.detail : '',
      });
    });
  }
  try {
    await bridge.invoke('shell_ready');
  } catch {
    // the page works without the held links
  }
  try {
    const list = await bridge.invoke('crash_take');
    if (Array.isArray(list)) {
      for (const entry of list.slice(0, 5)) {
        const o = obj(entry);
        if (!o) continue;
        if (
          typeof o.name !== 'string' ||
          typeof o.message !== 'string' ||
          typeof o.stack !== 'string'
        ) {
          continue;
        }
        const crash: NativeCrash = { name: o.name, message: o.message, stack: o.stack };
        if (typeof o.atMs === 'number') crash.atMs = o.atMs;
        guard(() => opts.onNativeCrash(crash));
      }
    }
  } catch {
    // crash intake is best effort
  }
  return { shell: true, ok: true, config };
}

// Deep links that arrive before anyone handles them.
const MAX_BUFFERED_LINKS = 8;
let linkHandler: ((url: string) => void) | null = null;
let linkBuffer: string[] = [];

export function deliverDeepLink(url: string): void {
  if (linkHandler) {
    linkHandler(url);
    return;
  }
  if (linkBuffer.length < MAX_BUFFERED_LINKS) linkBuffer.push(url);
}

export function setDeepLinkHandler(handler: ((url: string) => void) | null): void {
  linkHandler = handler;
  if (!handler) return;
  const pending = linkBuffer;
  linkBuffer = [];
  for (const url of pending) handler(url);
}

function collapse(s: string, max: number): string {
  return Array.from(s.replace(/\s+/g, ' ').trim()).slice(0, max).join('');
}

export async function openExternal(bridge: ShellBridge, url: string): Promise<boolean> {
  try {
    await bridge.invoke('open_external', { url });
    return true;
  } catch (e) {
    let summary: string;
    if (/^mailto:/i.test(url)) summary = 'mailto:';
    else {
      try {
        const u = new URL(url);
        summary = u.protocol + '//' + u.host;
      } catch {
        summary = '(not a url)';
      }
    }
    const reason = collapse(messageOf(e), 80);
    reportClientError(
      'error',
      'OpenExternalError',
      'open_external failed: ' + summary + (reason ? ' (' + reason + ')' : ''),
      '',
    );
    return false;
  }
}

/** The URL a click should hand to the system, or null to let the page navigate. */
export function externalTarget(anchor: Element, pageOrigin: string): string | null {
  if (anchor.hasAttribute('download')) return null;
  const href = anchor.getAttribute('href');
  if (!href) return null;
  let u: URL;
  try {
    u = new URL(href);
  } catch {
    return null;
  }
  if (u.protocol === 'mailto:') return href;
  if (u.protocol === 'https:' && u.origin !== pageOrigin) return href;
  return null;
}

export function interceptExternalLinks(bridge: ShellBridge, doc: Document = document): () => void {
  const onClick = (e: MouseEvent) => {
    if (e.defaultPrevented || e.button !== 0) return;
    const start = e.target instanceof Element ? e.target : null;
    const anchor = start?.closest('a[href]');
    if (!anchor) return;
    const target = externalTarget(anchor, doc.defaultView?.location.origin ?? '');
    if (!target) return;
    e.preventDefault();
    void openExternal(bridge, target);
  };
  doc.addEventListener('click', onClick, true);
  return () => doc.removeEventListener('click', onClick, true);
}

export function describeUpdateError(info: UpdateErrorInfo): { name: string; message: string } {
  const stage = info.stage === 'check' ? 'check' : 'install';
  let message = 'update ' + stage + ' failed: ' + Array.from(info.kind).slice(0, 40).join('');
  if (/^[1-5][0-9]{2}$/.test(info.detail)) message += ' (' + info.detail + ')';
  return { name: 'UpdateError', message };
}

export function describeInstallError(error: unknown): { name: string; message: string } {
  const m = collapse(messageOf(error), 200);
  return { name: 'UpdateError', message: 'update install failed' + (m ? ': ' + m : '') };
}
