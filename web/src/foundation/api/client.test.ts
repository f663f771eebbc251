import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError, apiClient, fetchAllPages } from './client';
import { errorText } from './errorText';
import { setServerOrigin } from './origin';
import { createSessionTokenStore, sessionToken, setTokenStore } from './session';

interface Call {
  url: string;
  init: RequestInit;
}

function stubFetch(reply: (url: string) => Response): Call[] {
  const calls: Call[] = [];
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init: RequestInit) => {
      calls.push({ url, init });
      return reply(url);
    }),
  );
  return calls;
}

const json = (body: unknown, status = 200) =>
  new Response(JSON.stringify(body), { status, headers: { 'content-type': 'application/json' } });

beforeEach(() => {
  setTokenStore(createSessionTokenStore(null));
});
afterEach(() => {
  vi.unstubAllGlobals();
  setServerOrigin(null);
});

describe('requests', () => {
  it('sends JSON with credentials and the bearer token', async () => {
    setServerOrigin('https://s.example');
    sessionToken.set('tok');
    const calls = stubFetch(() => json({ ok: 1 }));
    expect(await apiClient.post('/x', { a: 1 })).toEqual({ ok: 1 });
    const h = calls[0]!.init.headers as Record<string, string>;
    expect(calls[0]!.url).toBe('https://s.example/api/x');
    expect(calls[0]!.init.credentials).toBe('include');
    expect(h['content-type']).toBe('application/json');
    expect(h.authorization).toBe('Bearer tok');
    expect(calls[0]!.init.body).toBe('{"a":1}');
  });

  it('sends no content type without a body or for uploads', async () => {
    const calls = stubFetch(() => new Response(null, { status: 204 }));
    expect(await apiClient.post('/x')).toBeUndefined();
    await apiClient.upload('/up', new Blob(['hi']));
    for (const c of calls) {
      expect((c.init.headers as Record<string, string>)['content-type']).toBeUndefined();
    }
    expect(calls[1]!.init.body).toBeInstanceOf(FormData);
  });

  it('raises ApiError with the server code, or http_ + status for non-JSON bodies', async () => {
    stubFetch((url) =>
      url.endsWith('/a')
        ? json({ error: 'handle_in_use' }, 409)
        : new Response('<html>bad gateway</html>', { status: 502 }),
    );
    const a = await apiClient.get('/a').catch((e: unknown) => e);
    expect(a).toBeInstanceOf(ApiError);
    expect((a as ApiError).message).toBe('handle_in_use');
    expect((a as ApiError).status).toBe(409);
    const b = (await apiClient.get('/b').catch((e: unknown) => e)) as ApiError;
    expect(b.message).toBe('http_502');
    expect(b.body).toEqual({});
    expect(errorText(b)).toBe('Server error (502). Try again.');
  });

  it('clears a stored token on 401, and nothing when none was sent', async () => {
    const cleared = vi.fn();
    setTokenStore({ get: () => null, set: () => undefined, clear: cleared });
    stubFetch(() => json({ error: 'unauthenticated' }, 401));
    await expect(apiClient.get('/me')).rejects.toThrow('unauthenticated');
    expect(cleared).not.toHaveBeenCalled();
    sessionToken.set('x');
    setTokenStore(createSessionTokenStore(null));
    sessionToken.set('t1');
    await expect(apiClient.get('/me')).rejects.toThrow();
    expect(sessionToken.get()).toBeNull();
  });

  it('fails a success body that is not JSON', async () => {
    stubFetch(() => new Response('not json', { status: 200 }));
    await expect(apiClient.get('/x')).rejects.toThrow();
  });
});

describe('fetchAllPages', () => {
  it('follows nextCursor and keeps the last page', async () => {
    const calls = stubFetch((url) => {
      const c = new URL(url, 'http://h').searchParams.get('cursor');
      if (!c) return json({ goals: [1, 2], nextCursor: 'a b' });
      return json({ goals: [3], nextCursor: '', autoPlan: true });
    });
    const r = await fetchAllPages('/goals', 'goals');
    expect(r.items).toEqual([1, 2, 3]);
    expect(r.last).toEqual({ goals: [3], nextCursor: '', autoPlan: true });
    expect(calls[1]!.url).toBe('/api/goals?cursor=a%20b');
  });

  it('stops after 50 pages', async () => {
    const calls = stubFetch(() => json({ tasks: [0], nextCursor: 'more' }));
    const r = await fetchAllPages('/tasks', 'tasks');
    expect(calls).toHaveLength(50);
    expect(r.items).toHaveLength(50);
  });
});

describe('errorText', () => {
  it.each([
    [null, 'Something went wrong.'],
    [new ApiError('invalid_credentials', 401, {}), 'Wrong email or password.'],
    [new Error('http_500'), 'Server error (500). Try again.'],
    [new Error('weird'), 'Something went wrong. Try again.'],
    ['not_found', 'Not found.'],
  ])('%s', (err, text) => {
    expect(errorText(err)).toBe(text);
  });
});

describe('session token store', () => {
  it('falls back to memory when storage throws', () => {
    const broken = {
      getItem: () => {
        throw new Error('denied');
      },
      setItem: () => {
        throw new Error('quota');
      },
      removeItem: () => {
        throw new Error('denied');
      },
    } as unknown as Storage;
    const s = createSessionTokenStore(broken);
    s.set('abc');
    expect(s.get()).toBe('abc');
    s.clear();
    expect(s.get()).toBeNull();
  });
});
