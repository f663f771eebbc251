// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FileTokenService } from './fileToken';

const clock = {
  now: () => Date.now(),
  setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms),
  clearTimeout: (h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
});

describe('FileTokenService', () => {
  it.each([
    [300, 240_000],
    [90, 45_000],
  ])('a token living %i s is refreshed after %i ms', async (life, after) => {
    const fetcher = vi.fn(async () => ({ token: 'ft', expiresInSec: life }));
    const s = new FileTokenService(fetcher, clock);
    s.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(s.current()).toBe('ft');
    expect(s.settled()).toBe(true);
    await vi.advanceTimersByTimeAsync(after - 1);
    expect(fetcher).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(fetcher).toHaveBeenCalledTimes(2);
    s.stop();
  });

  it('retries a failing endpoint after 10, 20, 40, 60, 60 s and settles after the first failure', async () => {
    const times: number[] = [];
    const start = Date.now();
    const fetcher = vi.fn(async () => {
      times.push(Date.now() - start);
      throw new Error('down');
    });
    const s = new FileTokenService(fetcher, clock);
    const seen = vi.fn();
    s.subscribe(seen);
    s.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(s.settled()).toBe(true);
    expect(s.current()).toBeNull();
    await vi.advanceTimersByTimeAsync(190_000);
    expect(times).toEqual([0, 10_000, 30_000, 70_000, 130_000, 190_000]);
    expect(seen).toHaveBeenCalledTimes(1);
    s.stop();
  });

  it('treats an invalid reply as a failure and ignores results that arrive after stop', async () => {
    let resolve!: (v: unknown) => void;
    const fetcher = vi.fn(
      () =>
        new Promise((r) => {
          resolve = r;
        }),
    );
    const s = new FileTokenService(fetcher, clock);
    s.start();
    s.stop();
    resolve({ token: 'late', expiresInSec: 300 });
    await vi.advanceTimersByTimeAsync(0);
    expect(s.current()).toBeNull();
    expect(s.settled()).toBe(false);

    const bad = new FileTokenService(async () => ({ token: '', expiresInSec: 300 }), clock);
    bad.start();
    await vi.advanceTimersByTimeAsync(0);
    expect(bad.current()).toBeNull();
    expect(bad.settled()).toBe(true);
    bad.stop();
  });

  it('stops answering the token once it expired', async () => {
    const s = new FileTokenService(async () => ({ token: 'ft', expiresInSec: 2 }), clock);
    s.start();
    await vi.advanceTimersByTimeAsync(0);
    vi.setSystemTime(Date.now() + 2_000);
    expect(s.current()).toBeNull();
    s.stop();
  });
});
