// Opt-in anonymous usage statistics; off by default, at most 30 events per page.
import { apiBase } from '../api/origin';
import { buildAppVersion } from '../api/buildConfig';
import { hasShellBridge } from '../shell/bridge';

const CONSENT_KEY = 'parlette.usageStats';
const INSTALL_KEY = 'parlette.installState';
const FIRST_RUN_KEY = 'parlette.firstRunSent';
const MAX_EVENTS = 30;

function storage(): Storage | null {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null;
  }
}

function read(key: string): string | null {
  try {
    return storage()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

function write(key: string, value: string): void {
  try {
    storage()?.setItem(key, value);
  } catch {
    // memory keeps it for this page
  }
}

export interface UsageTransport {
  beacon(url: string, body: string): boolean;
  post(url: string, body: string): void;
}

const defaultTransport: UsageTransport = {
  beacon(url, body) {
    try {
      if (typeof navigator === 'undefined' || typeof navigator.sendBeacon !== 'function') {
        return false;
      }
      return navigator.sendBeacon(url, new Blob([body], { type: 'text/plain' }));
    } catch {
      return false;
    }
  },
  post(url, body) {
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
  },
};

export function createUsageStats(
  opts: {
    transport?: UsageTransport;
    shell?: () => boolean;
    os?: string;
    endpoint?: () => string;
  } = {},
) {
  const transport = opts.transport ?? defaultTransport;
  const shell = opts.shell ?? hasShellBridge;
  const endpoint = opts.endpoint ?? (() => apiBase() + '/telemetry/feature');
  let memoryConsent: boolean | null = null;
  let sent = 0;
  let appVersion = buildAppVersion ?? 'web';
  const listeners = new Set<(on: boolean) => void>();

  const api = {
    /** Records "fresh" or "existing" once, at the first start on this storage. */
    recordInstallState(): void {
      try {
        const s = storage();
        if (!s) return;
        if (s.getItem(INSTALL_KEY) !== null) return;
        s.setItem(INSTALL_KEY, s.length === 0 ? 'fresh' : 'existing');
      } catch {
        // no storage, no install state
      }
    },
    consent(): boolean {
      const v = read(CONSENT_KEY);
      if (v !== null) return v === '1';
      return memoryConsent ?? false;
    },
    setConsent(on: boolean): void {
      memoryConsent = on;
      write(CONSENT_KEY, on ? '1' : '0');
      for (const l of [...listeners]) l(on);
      if (on) api.tryFirstRun();
    },
    subscribe(l: (on: boolean) => void): () => void {
      listeners.add(l);
      return () => {
        listeners.delete(l);
      };
    },
    setAppVersion(v: string): void {
      appVersion = v;
    },
    track(feature: string, metadata?: Record<string, unknown>): boolean {
      if (!api.consent() || sent >= MAX_EVENTS) return false;
      sent++;
      const body: Record<string, unknown> = { consent: true, feature };
      if (metadata !== undefined) body.metadata = metadata;
      body.appVersion = appVersion;
      body.os = Array.from(opts.os ?? platform())
        .slice(0, 200)
        .join('');
      body.shell = shell();
      const text = JSON.stringify(body);
      const url = endpoint();
      try {
        if (!transport.beacon(url, text)) transport.post(url, text);
      } catch {
        // ignored
      }
      return true;
    },
    tryFirstRun(): void {
      if (!shell() || !api.consent()) return;
      if (read(INSTALL_KEY) !== 'fresh' || read(FIRST_RUN_KEY) !== null) return;
      write(FIRST_RUN_KEY, '1');
      api.track('app.first_run');
    },
  };
  return api;
}

function platform(): string {
  try {
    const nav = navigator as Navigator & { userAgentData?: { platform?: string } };
    return nav.userAgentData?.platform || nav.platform || '';
  } catch {
    return '';
  }
}

export const usageStats = createUsageStats();
