// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ApiError } from '../api/client';
import { ProofMailbox, runDeviceLogin, type DeviceStart, type PollReply } from './deviceLogin';

const timers = {
  setTimeout: (fn: () => void, ms: number) => setTimeout(fn, ms),
  clearTimeout: (h: unknown) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

function setup(start: Partial<DeviceStart>, replies: (PollReply | ApiError)[]) {
  const mailbox = new ProofMailbox();
  const abort = new AbortController();
  const polls: { at: number; body: unknown }[] = [];
  const t0 = Date.now();
  const codes: unknown[] = [];
  const outcome = runDeviceLogin({
    start: async () => ({
      deviceCode: 'dc',
      userCode: 'ABCD',
      verifyUrl: 'http://h/verify',
      expiresInSec: 600,
      intervalSec: 1,
      ...start,
    }),
    poll: async (body) => {
      polls.push({ at: Date.now() - t0, body });
      const r = replies.shift() ?? {};
      if (r instanceof ApiError) throw r;
      return r;
    },
    sleep: (ms, signal) => mailbox.sleep(ms, signal, timers),
    now: () => Date.now(),
    signal: abort.signal,
    takeProof: () => mailbox.take(),
    onCode: (c) => codes.push(c),
  });
  return { outcome, polls, mailbox, abort, codes };
}

const err = (code: string) => new ApiError(code, 429, { error: code });

beforeEach(() => vi.useFakeTimers());
afterEach(() => vi.useRealTimers());

describe('runDeviceLogin', () => {
  it('polls every second with interval 0 and slows down 5 s per rate limit', async () => {
    const { outcome, polls } = setup({ intervalSec: 0 }, [
      {},
      err('rate_limited'),
      err('rate_limited'),
      { status: 'approved', sessionToken: 'st', workspaceId: 'w1' },
    ]);
    await vi.advanceTimersByTimeAsync(40_000);
    expect(await outcome).toEqual({
      kind: 'approved',
      reply: { status: 'approved', sessionToken: 'st', workspaceId: 'w1' },
    });
    expect(polls.map((p) => p.at)).toEqual([1_000, 2_000, 8_000, 19_000]);
  });

  it('tolerates four billing failures in a row but not five', async () => {
    const b = err('billing_unavailable');
    const reset = setup({}, [b, b, b, b, {}, b, b, b, b, { status: 'denied' }]);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(await reset.outcome).toEqual({ kind: 'denied' });
    const five = setup({}, [b, b, b, b, b]);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(await five.outcome).toEqual({ kind: 'error', code: 'billing_unavailable' });
  });

  it('checks expiry before each sleep: 5 s with a 5 s interval polls once', async () => {
    const { outcome, polls } = setup({ expiresInSec: 5, intervalSec: 5 }, []);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(await outcome).toEqual({ kind: 'expired' });
    expect(polls).toHaveLength(1);
  });

  it.each([
    ['expired', { kind: 'expired' }],
    ['not_found', { kind: 'expired' }],
    ['denied', { kind: 'denied' }],
  ])('status %s ends the flow', async (status, expected) => {
    const { outcome } = setup({}, [{ status }]);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(await outcome).toEqual(expected);
  });

  it('ends with the code of any other failure, of start too', async () => {
    const a = setup({}, [err('invalid_request')]);
    await vi.advanceTimersByTimeAsync(2_000);
    expect(await a.outcome).toEqual({ kind: 'error', code: 'invalid_request' });
    const b = runDeviceLogin({
      start: async () => {
        throw err('sunforge_disabled');
      },
      poll: async () => ({}),
      sleep: async () => undefined,
      now: () => 0,
      signal: new AbortController().signal,
      takeProof: () => null,
      onCode: () => undefined,
    });
    expect(await b).toEqual({ kind: 'error', code: 'sunforge_disabled' });
  });

  it('sends an offered proof with the very next poll, at once and only once', async () => {
    const { outcome, polls, mailbox, codes } = setup({ intervalSec: 10 }, [
      {},
      {},
      { status: 'approved' },
    ]);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(codes).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(3_000);
    mailbox.offer('P'.repeat(32));
    await vi.advanceTimersByTimeAsync(0);
    expect(polls.map((p) => p.body)).toEqual([
      { deviceCode: 'dc' },
      { deviceCode: 'dc', proof: 'P'.repeat(32) },
    ]);
    expect(polls[1]!.at).toBe(13_000);
    await vi.advanceTimersByTimeAsync(10_000);
    expect(polls[2]!.body).toEqual({ deviceCode: 'dc' });
    expect((await outcome).kind).toBe('approved');
  });

  it('is cancelled by an abort while sleeping', async () => {
    const { outcome, abort, polls } = setup({}, []);
    await vi.advanceTimersByTimeAsync(500);
    abort.abort();
    expect(await outcome).toEqual({ kind: 'cancelled' });
    expect(polls).toHaveLength(0);
  });
});
