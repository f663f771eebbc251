import { describe, expect, it } from 'vitest';
import { ProxyImageLoader, PROXY_CACHE_SIZE } from './imageProxy';

function setup(type = 'image/png; charset=binary', status = 200) {
  const requests: { url: string; init: RequestInit }[] = [];
  const revoked: string[] = [];
  let n = 0;
  const loader = new ProxyImageLoader({
    fetch: (async (url: string, init: RequestInit) => {
      requests.push({ url, init });
      return new Response(new Blob(['x']), { status, headers: { 'content-type': type } });
    }) as unknown as typeof fetch,
    createObjectURL: () => `blob:${++n}`,
    revokeObjectURL: (u) => revoked.push(u),
    token: () => 'tok',
  });
  return { loader, requests, revoked };
}

describe('image proxy loader', () => {
  it('shares overlapping loads and sends the bearer header without cookies', async () => {
    const { loader, requests } = setup();
    const [a, b] = await Promise.all([loader.load('u', '/p?u'), loader.load('u', '/p?u')]);
    expect(a).toBe(b);
    expect(requests).toHaveLength(1);
    expect(requests[0]!.init).toMatchObject({
      credentials: 'omit',
      referrerPolicy: 'no-referrer',
      headers: { authorization: 'Bearer tok' },
    });
    await loader.load('u', '/p?u');
    expect(requests).toHaveLength(1);
  });
  it('evicts the least recently used entry past 48 and releases it', async () => {
    const { loader, revoked } = setup();
    for (let i = 0; i < PROXY_CACHE_SIZE; i++) await loader.load(`u${i}`, `/p${i}`);
    await loader.load('u0', '/p0'); // u0 becomes most recent
    await loader.load('new', '/pn');
    expect(loader.cachedCount()).toBe(PROXY_CACHE_SIZE);
    expect(revoked).toEqual(['blob:2']); // u1 was the oldest
  });
  it.each([
    ['text/html', 200, 'not an image'],
    ['image/png', 502, 'image proxy 502'],
    ['image/svg+xml', 200, 'not an image'],
  ])('%s with %d fails with "%s" and is not cached', async (type, status, message) => {
    const { loader, requests } = setup(type, status);
    await expect(loader.load('u', '/p')).rejects.toThrow(message);
    await expect(loader.load('u', '/p')).rejects.toThrow(message);
    expect(requests).toHaveLength(2);
  });
});
