import { afterEach, describe, expect, it, vi } from 'vitest';
import { fileTokenService } from './fileToken';
import { fileUrl } from './fileUrl';
import { setServerOrigin } from './origin';

afterEach(() => {
  fileTokenService.stop();
  setServerOrigin(null);
  delete (globalThis as Record<string, unknown>).__PARLETTE_SHELL__;
  vi.unstubAllGlobals();
});

describe('fileUrl', () => {
  it('never changes a link in cookie mode and maps empty to empty', () => {
    expect(fileUrl('/api/files/a?x=1')).toBe('/api/files/a?x=1');
    expect(fileUrl('')).toBe('');
  });

  it('appends the current file token in token mode, joining with & after a query', async () => {
    (globalThis as Record<string, unknown>).__PARLETTE_SHELL__ = {};
    setServerOrigin('https://s.example');
    expect(fileUrl('/api/files/a?x=1')).toBe('https://s.example/api/files/a?x=1');
    vi.stubGlobal(
      'fetch',
      vi.fn(async () => new Response(JSON.stringify({ token: 'f t', expiresInSec: 300 }))),
    );
    fileTokenService.start();
    await vi.waitFor(() => expect(fileTokenService.current()).toBe('f t'));
    expect(fileUrl('/api/files/a?x=1')).toBe('https://s.example/api/files/a?x=1&ft=f%20t');
    expect(fileUrl('/api/files/b')).toBe('https://s.example/api/files/b?ft=f%20t');
  });
});
