// Where the chat server is, and the URLs derived from it.
import { buildApiBase, buildEventsUrl } from './buildConfig';

const LOOPBACK = new Set(['localhost', '127.0.0.1', '[::1]']);

let origin = '';

export function serverOrigin(): string {
  return origin;
}

/** Accepts a bare http(s) origin (http only on loopback); nothing clears it. Answers whether it was taken. */
export function setServerOrigin(text: string | null | undefined): boolean {
  if (text === null || text === undefined) {
    origin = '';
    return true;
  }
  let u: URL;
  try {
    u = new URL(text);
  } catch {
    return false;
  }
  if (u.protocol !== 'https:' && !(u.protocol === 'http:' && LOOPBACK.has(u.hostname)))
    return false;
  if (u.username || u.password) return false;
  if (u.search || u.hash || text.includes('?') || text.includes('#')) return false;
  if (u.pathname !== '/') return false;
  origin = u.origin;
  return true;
}

export function apiBase(): string {
  if (origin) return origin + '/api';
  return buildApiBase ?? '/api';
}

function pageLocation(): { protocol: string; host: string } {
  try {
    return { protocol: window.location.protocol, host: window.location.host };
  } catch {
    return { protocol: 'http:', host: 'localhost' };
  }
}

export function eventsUrl(): string {
  if (origin) return origin.replace(/^http/, 'ws') + '/events';
  const setting = buildEventsUrl ?? '/events';
  if (/^wss?:\/\//i.test(setting)) {
    try {
      new URL(setting);
      return setting;
    } catch {
      // not absolute after all: treated as a path below
    }
  }
  const loc = pageLocation();
  const scheme = loc.protocol === 'https:' ? 'wss:' : 'ws:';
  return scheme + '//' + loc.host + (setting.startsWith('/') ? setting : '/' + setting);
}

export function streamUrl(): string {
  return eventsUrl().replace(/^ws/, 'http') + '/stream';
}

/** A server-handed link made loadable from this page: only its path and query are kept. */
export function toServerUrl(link: string): string {
  let u: URL;
  try {
    const loc = pageLocation();
    u = new URL(link, loc.protocol + '//' + loc.host);
  } catch {
    return link;
  }
  const pathAndQuery = u.pathname + u.search;
  return origin ? origin + pathAndQuery : pathAndQuery;
}
