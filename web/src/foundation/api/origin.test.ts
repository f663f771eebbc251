import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  apiBase,
  eventsUrl,
  setServerOrigin,
  serverOrigin,
  streamUrl,
  toServerUrl,
} from './origin';

afterEach(() => {
  setServerOrigin(null);
  vi.unstubAllGlobals();
});

describe('server origin acceptance', () => {
  it.each([
    ['https://chat.example.com', true, 'https://chat.example.com'],
    ['https://chat.example.com/', true, 'https://chat.example.com'],
    ['HTTPS://Chat.Example.com:443/', true, 'https://chat.example.com'],
    ['http://localhost:8080', true, 'http://localhost:8080'],
    ['http://127.0.0.1:8787', true, 'http://127.0.0.1:8787'],
    ['http://[::1]:8080', true, 'http://[::1]:8080'],
    ['http://chat.example.com', false, ''],
    ['https://user:pw@chat.example.com', false, ''],
    ['https://user@chat.example.com', false, ''],
    ['https://chat.example.com/api', false, ''],
    ['https://chat.example.com?', false, ''],
    ['https://chat.example.com#', false, ''],
    ['https://chat.example.com/?a=1', false, ''],
    ['ftp://chat.example.com', false, ''],
    ['chat.example.com', false, ''],
    ['', false, ''],
  ])('%s → %s', (text, ok, stored) => {
    expect(setServerOrigin(text)).toBe(ok);
    expect(serverOrigin()).toBe(stored);
  });

  it('keeps the previous origin after a rejection and clears it with nothing', () => {
    expect(setServerOrigin('https://a.example')).toBe(true);
    expect(setServerOrigin('http://b.example')).toBe(false);
    expect(serverOrigin()).toBe('https://a.example');
    expect(setServerOrigin(undefined)).toBe(true);
    expect(serverOrigin()).toBe('');
  });
});

describe('URL derivation', () => {
  it('derives API, events and stream URLs from an origin', () => {
    setServerOrigin('http://localhost:3000');
    expect(apiBase()).toBe('http://localhost:3000/api');
    expect(eventsUrl()).toBe('ws://localhost:3000/events');
    expect(streamUrl()).toBe('http://localhost:3000/events/stream');
    setServerOrigin('https://h.example');
    expect(eventsUrl()).toBe('wss://h.example/events');
    expect(streamUrl()).toBe('https://h.example/events/stream');
  });

  it('uses the page location without an origin', () => {
    vi.stubGlobal('location', { protocol: 'https:', host: 'h.example:8443' });
    Object.defineProperty(window, 'location', {
      value: { protocol: 'https:', host: 'h.example:8443', href: 'https://h.example:8443/' },
      configurable: true,
    });
    expect(apiBase()).toBe('/api');
    expect(eventsUrl()).toBe('wss://h.example:8443/events');
    expect(streamUrl()).toBe('https://h.example:8443/events/stream');
  });

  it('maps server links onto the origin, keeping path and query only', () => {
    setServerOrigin('https://o.example');
    expect(toServerUrl('/api/files/x?y=1#frag')).toBe('https://o.example/api/files/x?y=1');
    expect(toServerUrl('https://elsewhere.example/a/b?c=d')).toBe('https://o.example/a/b?c=d');
    setServerOrigin(null);
    expect(toServerUrl('https://elsewhere.example/a/b?c=d')).toBe('/a/b?c=d');
  });
});
