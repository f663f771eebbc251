// Compact client error reports: bounded per page, deduplicated, fire-and-forget, never throwing.

export interface ReporterEnv {
  endpoint(): string;
  post(url: string, body: string): void;
  pathname(): string;
  appVersion: string;
  os: string;
  shell: boolean;
}

export interface ErrorReporter {
  count(): number;
  setAppVersion(v: string): void;
  report(errorType: string, name: unknown, message: unknown, stack: unknown): boolean;
}

const MAX_REPORTS = 10;

function ignored(message: string): boolean {
  const m = message.toLowerCase();
  return m.startsWith('resizeobserver loop') || m === 'script error' || m === 'script error.';
}

// Cut by characters (code points), not UTF-16 units.
function cut(s: string, n: number): string {
  if (s.length <= n) return s;
  return Array.from(s).slice(0, n).join('');
}

export function createErrorReporter(env: ReporterEnv): ErrorReporter {
  const seen = new Set<string>();
  let sent = 0;
  let appVersion = env.appVersion;
  return {
    count: () => sent,
    setAppVersion(v) {
      appVersion = v;
    },
    report(errorType, name, message, stack) {
      try {
        const n = typeof name === 'string' ? name : '';
        const m = typeof message === 'string' ? message : '';
        const s = typeof stack === 'string' ? stack : '';
        if (!n && !m && !s) return false;
        if (ignored(m)) return false;
        if (sent >= MAX_REPORTS) return false;
        const key = errorType + '|' + n + '|' + cut(s || m, 200);
        if (seen.has(key)) return false;
        seen.add(key);
        let url = '';
        try {
          url = env.pathname().split(/[?#]/)[0] ?? '';
        } catch {
          url = '';
        }
        const body = JSON.stringify({
          errorType,
          name: cut(n, 200),
          message: cut(m, 2000),
          stack: cut(s, 16000),
          url,
          appVersion: cut(appVersion, 64),
          os: cut(env.os, 200),
          shell: env.shell,
        });
        sent++;
        env.post(env.endpoint(), body);
        return true;
      } catch {
        return false;
      }
    },
  };
}

const installed = new WeakMap<object, () => void>();

function textOf(v: unknown): string {
  try {
    return String(v);
  } catch {
    return '';
  }
}

export function installWindowErrorListeners(win: Window, reporter: ErrorReporter): () => void {
  const existing = installed.get(win);
  if (existing) return existing;
  const onError = (e: Event) => {
    try {
      const ev = e as ErrorEvent;
      const err = ev.error as { name?: unknown; message?: unknown; stack?: unknown } | null;
      if (err && typeof err === 'object') {
        reporter.report(
          'error',
          (typeof err.name === 'string' && err.name) || 'Error',
          (typeof err.message === 'string' && err.message) || ev.message,
          err.stack,
        );
      } else {
        reporter.report('error', 'Error', ev.message, '');
      }
    } catch {
      // a reporter never makes things worse
    }
  };
  const onRejection = (e: Event) => {
    try {
      const reason = (e as PromiseRejectionEvent).reason as
        { name?: unknown; message?: unknown; stack?: unknown } | null | undefined;
      if (reason && typeof reason === 'object') {
        reporter.report(
          'unhandledrejection',
          (typeof reason.name === 'string' && reason.name) || 'UnhandledRejection',
          (typeof reason.message === 'string' && reason.message) || textOf(reason),
          reason.stack,
        );
      } else {
        reporter.report('unhandledrejection', 'UnhandledRejection', textOf(reason), '');
      }
    } catch {
      // swallowed
    }
  };
  win.addEventListener('error', onError);
  win.addEventListener('unhandledrejection', onRejection);
  const uninstall = () => {
    win.removeEventListener('error', onError);
    win.removeEventListener('unhandledrejection', onRejection);
    installed.delete(win);
  };
  installed.set(win, uninstall);
  return uninstall;
}

/** Beacon first; a credential-less keep-alive POST when beacons are unavailable or refused. */
export function beaconPost(url: string, body: string): void {
  try {
    if (typeof navigator !== 'undefined' && typeof navigator.sendBeacon === 'function') {
      if (navigator.sendBeacon(url, new Blob([body], { type: 'text/plain' }))) return;
    }
  } catch {
    // fall through to fetch
  }
  try {
    void fetch(url, {
      method: 'POST',
      headers: { 'content-type': 'text/plain' },
      body,
      keepalive: true,
      credentials: 'omit',
    }).catch(() => undefined);
  } catch {
    // ignored
  }
}
