import { describe, expect, it, vi } from 'vitest';
import { createErrorReporter, installWindowErrorListeners } from './reporter';

function make(path = '/c/1?x=2#y') {
  const posts: { url: string; body: Record<string, unknown> }[] = [];
  let base = '/api';
  const r = createErrorReporter({
    endpoint: () => base + '/telemetry/crash',
    post: (url, body) => posts.push({ url, body: JSON.parse(body) }),
    pathname: () => path,
    appVersion: 'web',
    os: 'Linux x86_64',
    shell: false,
  });
  return { r, posts, setBase: (b: string) => (base = b) };
}

describe('error reporter', () => {
  it('builds the body with its truncations, in key order, without query or fragment', () => {
    const { r, posts } = make();
    expect(r.report('error', 'N'.repeat(300), 'm', 's'.repeat(20_000))).toBe(true);
    const b = posts[0]!.body;
    expect(Object.keys(b)).toEqual([
      'errorType',
      'name',
      'message',
      'stack',
      'url',
      'appVersion',
      'os',
      'shell',
    ]);
    expect((b.name as string).length).toBe(200);
    expect((b.stack as string).length).toBe(16_000);
    expect(b.url).toBe('/c/1');
    expect(posts[0]!.url).toBe('/api/telemetry/crash');
  });

  it('sends at most 10 distinct reports and each one once', () => {
    const { r, posts } = make();
    expect(r.report('error', 'E', 'same', 'stack-a')).toBe(true);
    expect(r.report('error', 'E', 'same', 'stack-a')).toBe(false);
    expect(r.report('error', 'E', 'same', 'stack-b')).toBe(true);
    for (let i = 0; i < 8; i++) r.report('error', 'E', 'm' + i, '');
    expect(r.count()).toBe(10);
    expect(r.report('error', 'E', 'eleventh', '')).toBe(false);
    expect(posts).toHaveLength(10);
  });

  it.each([
    ['ResizeObserver loop completed with undelivered notifications.', false],
    ['resizeobserver LOOP limit exceeded', false],
    ['Script error', false],
    ['script error.', false],
    ['Script error in widget', true],
  ])('message %j sent: %s', (message, sent) => {
    expect(make().r.report('error', 'Error', message, '')).toBe(sent);
  });

  it('refuses empty reports, treats non-texts as empty and never throws', () => {
    const { r } = make();
    expect(r.report('error', '', '', '')).toBe(false);
    expect(r.report('error', 5, null, {})).toBe(false);
    const throwing = createErrorReporter({
      endpoint: () => {
        throw new Error('x');
      },
      post: () => undefined,
      pathname: () => '/',
      appVersion: 'web',
      os: '',
      shell: false,
    });
    expect(throwing.report('error', 'E', 'm', '')).toBe(false);
  });

  it('follows the endpoint and version set after boot', () => {
    const { r, posts, setBase } = make();
    r.report('error', 'E', 'before', '');
    setBase('https://srv.example/api');
    r.setAppVersion('1.4.0');
    r.report('error', 'E', 'after', '');
    expect(posts.map((p) => p.url)).toEqual([
      '/api/telemetry/crash',
      'https://srv.example/api/telemetry/crash',
    ]);
    expect(posts[1]!.body.appVersion).toBe('1.4.0');
  });
});

describe('window listeners', () => {
  it('reports errors and rejections, installs once and uninstalls', () => {
    const report = vi.fn(() => true);
    const reporter = { count: () => 0, setAppVersion: () => undefined, report };
    const off = installWindowErrorListeners(window, reporter);
    expect(installWindowErrorListeners(window, reporter)).toBe(off);
    const err = new TypeError('bad thing');
    window.dispatchEvent(new ErrorEvent('error', { error: err, message: 'bad thing' }));
    window.dispatchEvent(new ErrorEvent('error', { message: 'no object' }));
    const rej = new Event('unhandledrejection') as Event & { reason?: unknown };
    rej.reason = 'plain text';
    window.dispatchEvent(rej);
    off();
    window.dispatchEvent(new ErrorEvent('error', { message: 'after' }));
    expect(report.mock.calls).toEqual([
      ['error', 'TypeError', 'bad thing', err.stack],
      ['error', 'Error', 'no object', ''],
      ['unhandledrejection', 'UnhandledRejection', 'plain text', ''],
    ]);
  });
});
