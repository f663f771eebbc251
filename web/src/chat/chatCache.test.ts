import { describe, expect, it, vi } from 'vitest';
import { QueryClient } from '@tanstack/react-query';
import {
  handleConversationEvent,
  markConversationRead,
  refreshLatestWindow,
  retainConversationEvents,
  retainTimelineEvents,
  sendMessage,
  type ChatApi,
} from './chatCache';
import { holdUnread, isHeldUnread, releaseUnread } from './heldUnread';
import { chatKeys } from './keys';
import { entry, ids, msg, page } from './testFixtures';
import type { ConversationsReply, LiveEvent, Message, TimelineData } from './types';

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function fakeBus() {
  const listeners = new Set<(ev: LiveEvent) => void>();
  return {
    subscribe: (l: (ev: LiveEvent) => void) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    emit: (ev: LiveEvent) => listeners.forEach((l) => l(ev)),
    get size() {
      return listeners.size;
    },
  };
}

const key = chatKeys.messages('c1', null);

describe('optimistic send', () => {
  const stored = msg('m9', 9, { memberId: 'u1', bodyMd: 'hi' });

  it.each(['reply first', 'live event first'])(
    'the server copy replaces the local one once: %s',
    async (order) => {
      const qc = new QueryClient();
      qc.setQueryData<TimelineData>(key, entry(page([msg('m1', 1)], false)));
      const bus = fakeBus();
      const release = retainTimelineEvents(qc, bus.subscribe, 'c1', null);
      const reply = deferred<{ message: Message }>();
      const posted: unknown[] = [];
      const api: ChatApi = {
        get: async () => {
          throw new Error('unused');
        },
        post: async (path, body) => {
          posted.push([path, body]);
          return reply.promise as never;
        },
      };
      const sending = sendMessage(qc, api, 'c1', null, 'hi');
      await vi.waitFor(() => expect(posted).toHaveLength(1));
      const withLocal = ids(qc.getQueryData(key));
      expect(withLocal).toHaveLength(2);
      expect(withLocal[1]).toMatch(/^tmp_[0-9a-z]+$/);
      const live = { type: 'message.new', conversationId: 'c1', message: stored };
      if (order === 'live event first') bus.emit(live);
      reply.resolve({ message: stored });
      await sending;
      if (order === 'reply first') bus.emit(live);
      expect(ids(qc.getQueryData(key))).toEqual(['m1', 'm9']);
      expect(posted).toEqual([['/conversations/c1/messages', { bodyMd: 'hi', attachments: [] }]]);
      release();
    },
  );

  it('a failed send removes only the local copy and keeps what arrived meanwhile', async () => {
    const qc = new QueryClient();
    qc.setQueryData<TimelineData>(key, entry(page([msg('m1', 1)], false)));
    const reply = deferred<never>();
    let posted = 0;
    const api: ChatApi = { get: async () => ({}) as never, post: () => (posted++, reply.promise) };
    const sending = sendMessage(qc, api, 'c1', null, 'hi');
    await vi.waitFor(() => expect(posted).toBe(1));
    qc.setQueryData<TimelineData>(key, (d) => ({
      ...d!,
      pages: [{ ...d!.pages[0]!, messages: [...d!.pages[0]!.messages, msg('m2', 2)] }],
    }));
    reply.reject(new Error('http_500'));
    await expect(sending).rejects.toThrow('http_500');
    expect(ids(qc.getQueryData(key))).toEqual(['m1', 'm2']);
  });

  it('a thread send posts parentId', async () => {
    const qc = new QueryClient();
    let sent: unknown;
    const api: ChatApi = {
      get: async () => ({}) as never,
      post: async (_p, body) => {
        sent = body;
        return { message: msg('r1', 2, { parentId: 'root' }) } as never;
      },
    };
    await sendMessage(qc, api, 'c1', 'root', 'x');
    expect(sent).toEqual({ bodyMd: 'x', attachments: [], parentId: 'root' });
    expect(ids(qc.getQueryData(chatKeys.messages('c1', 'root')))).toEqual(['r1']);
  });
});

describe('shared live listeners', () => {
  it('two views of one timeline raise replyCount by exactly one', () => {
    const qc = new QueryClient();
    qc.setQueryData<TimelineData>(key, entry(page([msg('root', 1)], false)));
    const bus = fakeBus();
    const a = retainTimelineEvents(qc, bus.subscribe, 'c1', null);
    const b = retainTimelineEvents(qc, bus.subscribe, 'c1', null);
    expect(bus.size).toBe(1);
    bus.emit({
      type: 'message.new',
      conversationId: 'c1',
      message: msg('r', 2, { parentId: 'root' }),
    });
    expect(qc.getQueryData<TimelineData>(key)!.pages[0]!.messages[0]!.replyCount).toBe(1);
    a();
    a();
    expect(bus.size).toBe(1);
    b();
    expect(bus.size).toBe(0);
  });

  it('two readers of the conversation list raise unreadCount once', () => {
    const qc = new QueryClient();
    qc.setQueryData(chatKeys.me(), { memberId: 'me' });
    qc.setQueryData<ConversationsReply>(chatKeys.conversations(), {
      conversations: [
        {
          id: 'c1',
          kind: 'channel',
          name: 'x',
          muted: false,
          archived: false,
          memberIds: [],
          lastMessageAt: null,
        },
      ],
    });
    const bus = fakeBus();
    const r1 = retainConversationEvents(qc, bus.subscribe);
    const r2 = retainConversationEvents(qc, bus.subscribe);
    bus.emit({
      type: 'message.new',
      conversationId: 'c1',
      message: msg('m', 1, { memberId: 'u2' }),
    });
    expect(
      qc.getQueryData<ConversationsReply>(chatKeys.conversations())!.conversations[0]!.unreadCount,
    ).toBe(1);
    r1();
    r2();
  });
});

describe('read marking and held unread', () => {
  const list = (): ConversationsReply => ({
    conversations: [
      {
        id: 'c1',
        kind: 'channel',
        name: 'x',
        muted: false,
        archived: false,
        memberIds: [],
        lastMessageAt: null,
        unreadCount: 4,
        unreadMentions: 1,
      },
    ],
  });
  it('a held conversation keeps its counters until released', () => {
    const qc = new QueryClient();
    qc.setQueryData(chatKeys.conversations(), list());
    const posts: string[] = [];
    const api: ChatApi = {
      get: async () => ({}) as never,
      post: async (p) => {
        posts.push(p);
        return undefined as never;
      },
    };
    holdUnread('c1');
    markConversationRead(qc, api, 'c1');
    expect(posts).toEqual([]);
    expect(
      qc.getQueryData<ConversationsReply>(chatKeys.conversations())!.conversations[0]!.unreadCount,
    ).toBe(4);
    releaseUnread('c1');
    markConversationRead(qc, api, 'c1');
    expect(posts).toEqual(['/conversations/c1/read']);
    expect(
      qc.getQueryData<ConversationsReply>(chatKeys.conversations())!.conversations[0],
    ).toMatchObject({ unreadCount: 0, unreadMentions: 0 });
  });
  it('conversation.read holds or releases and clears counters', () => {
    const qc = new QueryClient();
    qc.setQueryData(chatKeys.conversations(), list());
    handleConversationEvent(qc, { type: 'conversation.read', conversationId: 'c1', unread: true });
    expect(isHeldUnread('c1')).toBe(true);
    handleConversationEvent(qc, { type: 'conversation.read', conversationId: 'c1', unread: false });
    expect(isHeldUnread('c1')).toBe(false);
    expect(
      qc.getQueryData<ConversationsReply>(chatKeys.conversations())!.conversations[0],
    ).toMatchObject({ unreadCount: 0, unreadMentions: 0 });
  });
});

describe('refreshLatestWindow', () => {
  it('coalesces refreshes of one entry and merges with the pre-fetch snapshot', async () => {
    const qc = new QueryClient();
    qc.setQueryData<TimelineData>(key, entry(page([msg('m1', 1), msg('m2', 2)], false)));
    const fetched = deferred<unknown>();
    let calls = 0;
    const api: ChatApi = {
      get: async (path) => {
        calls++;
        expect(path).toBe('/conversations/c1/messages?limit=50');
        return fetched.promise as never;
      },
      post: async () => undefined as never,
    };
    const a = refreshLatestWindow(qc, api, 'c1');
    const b = refreshLatestWindow(qc, api, 'c1');
    expect(a).toBe(b);
    // arrives by live event while the fetch runs
    qc.setQueryData<TimelineData>(
      key,
      entry(page([msg('m1', 1), msg('m2', 2), msg('m4', 4)], false)),
    );
    fetched.resolve({ messages: [msg('m2', 2), msg('m3', 3)], hasMore: true });
    await a;
    expect(calls).toBe(1);
    expect(ids(qc.getQueryData(key))).toEqual(['m1', 'm2', 'm3', 'm4']);
  });
  it('a failed refresh leaves the entry alone', async () => {
    const qc = new QueryClient();
    const before = entry(page([msg('m1', 1)], false));
    qc.setQueryData<TimelineData>(key, before);
    const api: ChatApi = {
      get: async () => {
        throw new Error('offline');
      },
      post: async () => undefined as never,
    };
    await refreshLatestWindow(qc, api, 'c1');
    expect(qc.getQueryData(key)).toBe(before);
  });
});
