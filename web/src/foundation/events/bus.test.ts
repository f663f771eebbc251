// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { backoffDelay } from './backoff';
import { EventBus, type EventBusDeps } from './eventBus';
import type { LiveEvent } from './frameDecoder';
import { ResumeTracker } from './resumeTracker';
import { SseLineParser } from './sseParser';
import type { BusSocket } from './sseSocket';
import { TransportPolicy } from './transportPolicy';
import { encode } from './wireWriter';

describe('backoff', () => {
  it.each([
    [0, 500],
    [1, 1000],
    [2, 2000],
    [5, 16000],
    [6, 30000],
    [40, 30000],
    [-3, 500],
  ])('attempt %i draws from [0, %i)', (attempt, cap) => {
    expect(backoffDelay(attempt, () => 0)).toBe(0);
    expect(backoffDelay(attempt, () => 0.999999)).toBe(Math.floor(0.999999 * cap));
  });
});

describe('transport policy', () => {
  it('never changes in ws mode', () => {
    const p = new TransportPolicy({ mode: 'ws' });
    for (let i = 0; i < 5; i++) p.onFailure(i);
    expect(p.next(1e9)).toBe('ws');
  });

  it('in auto mode switches after three failures and probes WebSocket every 10 minutes', () => {
    const p = new TransportPolicy({ mode: 'auto' });
    p.onFailure(1);
    p.onFailure(2);
    expect(p.next(3)).toBe('ws');
    p.onFailure(3);
    expect(p.next(4)).toBe('sse');
    expect(p.next(3 + 599_999)).toBe('sse');
    expect(p.next(3 + 600_000)).toBe('ws');
    p.onFailure(700_000); // the probe failed: another 10 minutes on the stream
    expect(p.next(700_001)).toBe('sse');
    expect(p.next(1_300_000)).toBe('ws');
    p.onSuccess();
    expect(p.current).toBe('ws');
    expect(p.next(1_300_001)).toBe('ws');
  });

  it('starts on the stream in sse mode and reset returns there', () => {
    const p = new TransportPolicy({ mode: 'sse' });
    expect(p.next(0)).toBe('sse');
    p.reset();
    expect(p.current).toBe('sse');
  });
});

describe('resume tracker', () => {
  const hello = (rt?: unknown): LiveEvent => ({ type: 'hello', ...(rt ? { rt } : {}) });

  it('takes the cursor of a first hello without announcing a resync', () => {
    const t = new ResumeTracker();
    expect(t.judge(hello({ v: 1, resume: true, cursor: '5-0' }), false)).toEqual({
      deliver: true,
      resync: false,
    });
    expect(t.last).toBe('5-0');
    expect(t.offer()).toBe('cursor=5-0');
  });

  it('drops replayed duplicates and reports a finished replay', () => {
    const t = new ResumeTracker();
    t.last = '5-0';
    expect(t.judge(hello({ v: 1, resume: true, cursor: '9-0' }), true)).toEqual({
      deliver: true,
      resync: false,
    });
    expect(t.last).toBe('5-0');
    expect(t.judge({ type: 'x', _c: '4-9' }, true).deliver).toBe(false);
    expect(t.judge({ type: 'x', _c: '5-0' }, true).deliver).toBe(false);
    expect(t.judge({ type: 'x', _c: '5-1' }, true).deliver).toBe(true);
    expect(t.judge({ type: 'x' }, true).deliver).toBe(true);
    expect(t.judge({ type: 'x', _c: 'junk' }, true).deliver).toBe(true);
    expect(t.last).toBe('5-1');
    expect(t.judge({ type: 'resume.ok', replayed: 3, cursor: '6-0' }, true)).toEqual({
      deliver: false,
      resync: false,
      replayed: 3,
    });
    expect(t.last).toBe('6-0');
    expect(t.judge({ type: 'resume.ok', cursor: '1-0' }, true).replayed).toBe(0);
    expect(t.last).toBe('6-0');
  });

  it('announces a resync for a server without resume, and for resume.resync', () => {
    const t = new ResumeTracker();
    t.last = '5-0';
    expect(t.judge(hello(), true)).toEqual({ deliver: true, resync: true });
    expect(t.last).toBeNull();
    t.last = '5-0';
    expect(t.judge({ type: 'resume.resync', reason: 'gone', cursor: null }, true)).toEqual({
      deliver: false,
      resync: true,
    });
    expect(t.last).toBeNull();
    expect(t.judge(hello({ v: 1, resume: true, cursor: '8-0' }), true)).toEqual({
      deliver: true,
      resync: true,
    });
    expect(t.last).toBe('8-0');
  });
});

describe('stream line parser', () => {
  it('joins data lines, handles every line ending, comments, BOM and split input', () => {
    const out: string[] = [];
    const p = new SseLineParser((d) => out.push(d));
    p.feed('\uFEFFdata: a\r\ndata:b\r');
    expect(out).toEqual([]);
    p.feed('\n\r\n: comment\nevent: x\nid: 1\n\n');
    p.feed('data\rdata:  two spaces\r\r');
    p.feed('da');
    p.feed('ta: split\n\n');
    expect(out).toEqual(['a\nb', '\n two spaces', 'split']);
  });
});

class FakeSocket implements BusSocket {
  binaryType = 'blob';
  onopen: (() => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onclose: ((ev: { code?: number }) => void) | null = null;
  onerror: (() => void) | null = null;
  sent: string[] = [];
  closed = false;
  constructor(
    readonly kind: string,
    readonly url: string,
  ) {}
  send(d: string) {
    this.sent.push(d);
  }
  close() {
    this.closed = true;
  }
  open() {
    this.onopen?.();
  }
  msg(data: unknown) {
    this.onmessage?.({
      data: typeof data === 'string' || data instanceof ArrayBuffer ? data : JSON.stringify(data),
    });
  }
  drop(code = 1006) {
    this.onclose?.({ code });
  }
}

function makeBus(over: Partial<EventBusDeps> = {}) {
  const sockets: FakeSocket[] = [];
  let wake: (() => void) | null = null;
  const deps: EventBusDeps = {
    now: () => Date.now(),
    setTimeout: (fn, ms) => setTimeout(fn, ms),
    clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
    random: () => 0.5,
    baseUrl: (k) => (k === 'ws' ? 'ws://h/events' : 'http://h/events/stream'),
    needsTicket: () => false,
    fetchTicket: async () => 'tk',
    openSocket: (kind, url) => {
      const s = new FakeSocket(kind, url);
      sockets.push(s);
      return s;
    },
    watchWake: (fn) => {
      wake = fn;
      return () => {
        wake = null;
      };
    },
    mode: 'ws',
    ...over,
  };
  const bus = new EventBus(deps);
  const events: LiveEvent[] = [];
  bus.on((e) => events.push(e));
  return { bus, sockets, events, wake: () => wake?.(), last: () => sockets[sockets.length - 1]! };
}

const helloRt = (cursor: string) => ({
  type: 'hello',
  memberId: 'm',
  subscribedConversations: [],
  rt: { v: 1, resume: true, workspaceId: 'w', cursor },
});

describe('event bus', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('resumes from its cursor after a drop and drops replayed duplicates', () => {
    const { bus, sockets, events, last } = makeBus();
    bus.connect();
    last().open();
    last().msg(helloRt('1-0'));
    last().msg({ type: 'message.new', _c: '2-0' });
    last().drop();
    vi.advanceTimersByTime(250);
    expect(sockets).toHaveLength(2);
    expect(last().url).toBe('ws://h/events?cursor=2-0');
    last().open();
    last().msg(helloRt('5-0'));
    last().msg({ type: 'message.new', _c: '2-0' });
    last().msg({ type: 'message.new', _c: '3-0' });
    last().msg({ type: 'resume.ok', replayed: 2, cursor: '3-0' });
    expect(events.map((e) => e.type + (e._c ? ':' + e._c : ''))).toEqual([
      'hello',
      'message.new:2-0',
      'hello',
      'message.new:3-0',
      'bus.resumed',
    ]);
    expect(events.some((e) => e.type === 'bus.resynced')).toBe(false);
    bus.disconnect();
  });

  it('announces a resync with the outage length when the server cannot resume', () => {
    const { bus, events, last } = makeBus();
    bus.connect();
    last().open();
    last().msg({ type: 'hello', memberId: 'm' });
    last().drop();
    vi.advanceTimersByTime(3_000);
    last().open();
    last().msg({ type: 'hello', memberId: 'm' });
    expect(events.at(-1)).toEqual({ type: 'bus.resynced', gapMs: 3_000 });
    bus.disconnect();
  });

  it('decodes binary frames like text frames', () => {
    const { bus, events, last } = makeBus();
    bus.connect();
    last().open();
    const bytes = encode([
      [1, 's', '7-3'],
      [
        24,
        'm',
        [
          [1, 's', 'c'],
          [2, 's', 'p'],
        ],
      ],
    ]);
    last().msg(bytes.buffer.slice(bytes.byteOffset, bytes.byteOffset + bytes.byteLength));
    last().msg('not json');
    last().msg(new Uint8Array([0x0a, 0x01, 0x61]).buffer);
    expect(events).toEqual([{ type: 'typing', _c: '7-3', conversationId: 'c', memberId: 'p' }]);
    bus.disconnect();
  });

  it('resets the backoff after a connection that lived 10 s, and grows it otherwise', () => {
    const random = vi.fn(() => 0.999);
    const { bus, sockets, last } = makeBus({ random });
    bus.connect();
    last().open();
    vi.advanceTimersByTime(12_000);
    last().drop();
    vi.advanceTimersByTime(499);
    expect(sockets).toHaveLength(2);
    last().open();
    vi.advanceTimersByTime(3_000);
    last().drop(); // attempt 1 → below 1 s
    vi.advanceTimersByTime(998);
    expect(sockets).toHaveLength(2);
    vi.advanceTimersByTime(1);
    expect(sockets).toHaveLength(3);
    last().drop(); // never opened: attempt 2 → below 2 s
    vi.advanceTimersByTime(1_500);
    expect(sockets).toHaveLength(3);
    vi.advanceTimersByTime(500);
    expect(sockets).toHaveLength(4);
    bus.disconnect();
  });

  it('gives up a silent socket after 60 s with code 4000; pings keep it open', () => {
    const { bus, sockets, last } = makeBus();
    bus.connect();
    last().open();
    for (let i = 0; i < 4; i++) {
      vi.advanceTimersByTime(30_000);
      last().msg({ type: 'ping' });
    }
    expect(sockets).toHaveLength(1);
    vi.advanceTimersByTime(60_000);
    expect(sockets[0]!.closed).toBe(true);
    vi.advanceTimersByTime(1_000);
    expect(sockets).toHaveLength(2);
    bus.disconnect();
  });

  it('stops on 4401 after one unauthorized event', () => {
    const { bus, sockets, events, last } = makeBus();
    bus.connect();
    last().open();
    last().drop(4401);
    vi.advanceTimersByTime(120_000);
    expect(sockets).toHaveLength(1);
    expect(events.filter((e) => e.type === 'bus.unauthorized')).toHaveLength(1);
    bus.disconnect();
  });

  it('brings a pending reconnect forward when the network returns, but not while connected', () => {
    const { bus, sockets, wake, last } = makeBus({ random: () => 0.9 });
    bus.connect();
    for (let i = 0; i < 7; i++) {
      last().drop();
      vi.advanceTimersByTime(30_000);
    }
    const before = sockets.length;
    last().drop(); // waits 27 s now
    wake();
    vi.advanceTimersByTime(900);
    expect(sockets).toHaveLength(before + 1);
    last().open();
    wake();
    vi.advanceTimersByTime(2_000);
    expect(sockets).toHaveLength(before + 1);
    bus.disconnect();
  });

  it('re-sends subscriptions on every WebSocket connection and forgets them on disconnect', () => {
    const { bus, last } = makeBus();
    bus.send({ type: 'subscribe', conversationId: 'c1' });
    bus.connect();
    last().open();
    bus.send({ type: 'subscribe', conversationId: 'c2' });
    expect(last().sent.map((s) => JSON.parse(s).conversationId)).toEqual(['c1', 'c2']);
    last().drop();
    vi.advanceTimersByTime(1_000);
    last().open();
    expect(last().sent.map((s) => JSON.parse(s).conversationId)).toEqual(['c1', 'c2']);
    bus.disconnect();
    bus.connect();
    last().open();
    expect(last().sent).toEqual([]);
    bus.disconnect();
  });

  it('fetches a ticket first in token mode; a 401 on it is unauthorized, other failures back off', async () => {
    let fail: unknown = null;
    const { bus, sockets, events, last } = makeBus({
      needsTicket: () => true,
      fetchTicket: async () => {
        if (fail) throw fail;
        return 'a b';
      },
    });
    bus.connect();
    await vi.advanceTimersByTimeAsync(0);
    expect(last().url).toBe('ws://h/events?ticket=a%20b');
    bus.disconnect();
    fail = new Error('offline');
    bus.connect();
    await vi.advanceTimersByTimeAsync(0);
    expect(sockets).toHaveLength(1);
    fail = Object.assign(new Error('unauthenticated'), { status: 401 });
    await vi.advanceTimersByTimeAsync(1_000);
    expect(events.filter((e) => e.type === 'bus.unauthorized')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(60_000);
    expect(sockets).toHaveLength(1);
    bus.disconnect();
  });

  it('reopens the stream when a subscription is missing from its hello', () => {
    const { bus, sockets, events, last } = makeBus({ mode: 'sse' });
    bus.connect();
    expect(last().url).toBe('http://h/events/stream');
    last().open();
    last().msg({ type: 'hello', subscribedConversations: ['c1'] });
    expect(events.at(-1)).toEqual({ type: 'bus.transport', transport: 'sse' });
    bus.send({ type: 'subscribe', conversationId: 'c1' });
    vi.advanceTimersByTime(300);
    expect(sockets).toHaveLength(1);
    bus.send({ type: 'subscribe', conversationId: 'c9' });
    vi.advanceTimersByTime(300);
    expect(sockets).toHaveLength(2);
    expect(sockets[0]!.closed).toBe(true);
    bus.disconnect();
  });

  it('keeps other listeners when one throws', () => {
    const { bus, events, last } = makeBus();
    bus.on(() => {
      throw new Error('boom');
    });
    bus.connect();
    last().open();
    last().msg({ type: 'x' });
    expect(events).toEqual([{ type: 'x' }]);
    bus.disconnect();
  });
});
