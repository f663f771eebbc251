// Cache operations of the chat that need the query cache: shared live listeners, the optimistic
// send, the latest-window refresh and read marking.
import type { QueryClient, QueryKey } from '@tanstack/react-query';
import { chatKeys } from './keys';
import {
  allMessages,
  appendMessage,
  applyMessageEvent,
  mergeLatestPage,
  messagePageQuery,
  removeMessages,
  localCopyId,
} from './timelineCache';
import {
  applyNewMessage,
  applyNotificationEvent,
  markNotificationsRead,
  zeroUnread,
} from './conversationList';
import { holdUnread, isHeldUnread, releaseUnread } from './heldUnread';
import type {
  Attachment,
  ConversationsReply,
  InboxNotification,
  LiveEvent,
  MeRecord,
  Message,
  MessagePage,
  NotificationsReply,
  TimelineData,
} from './types';

/** The part of the API client the chat calls. */
export interface ChatApi {
  get<T = unknown>(path: string, opts?: { signal?: AbortSignal }): Promise<T>;
  post<T = unknown>(path: string, body?: unknown): Promise<T>;
}

export type Subscribe = (listener: (ev: LiveEvent) => void) => () => void;

// One listener per (query cache, name): the first user installs it, later users only count.
const shared = new WeakMap<QueryClient, Map<string, { count: number; remove: () => void }>>();

export function retainSharedListener(
  qc: QueryClient,
  name: string,
  install: () => () => void,
): () => void {
  let byName = shared.get(qc);
  if (!byName) {
    byName = new Map();
    shared.set(qc, byName);
  }
  let entry = byName.get(name);
  if (entry) entry.count++;
  else {
    entry = { count: 1, remove: install() };
    byName.set(name, entry);
  }
  let released = false;
  return () => {
    if (released) return;
    released = true;
    const e = byName!.get(name);
    if (!e) return;
    e.count--;
    if (e.count <= 0) {
      byName!.delete(name);
      e.remove();
    }
  };
}

export function ownMemberId(qc: QueryClient): string | null {
  const me = qc.getQueryData<MeRecord | null>(chatKeys.me());
  return me && typeof me.memberId === 'string' ? me.memberId : null;
}

/** Applies conversation-level live events to ["conversations"] and ["notifications"]. */
export function handleConversationEvent(
  qc: QueryClient,
  ev: LiveEvent,
  now = () => new Date(),
): void {
  switch (ev.type) {
    case 'message.new':
      if (qc.getQueryData(chatKeys.conversations()) === undefined) return;
      qc.setQueryData<ConversationsReply>(chatKeys.conversations(), (old) =>
        old ? applyNewMessage(old, ev, ownMemberId(qc), now().toISOString()) : old,
      );
      return;
    case 'conversation.read': {
      const id = ev.conversationId;
      if (typeof id !== 'string') return;
      if (ev.unread === true) {
        holdUnread(id);
        void qc.invalidateQueries({ queryKey: chatKeys.conversations() });
      } else {
        releaseUnread(id);
        qc.setQueryData<ConversationsReply>(chatKeys.conversations(), (old) =>
          old ? zeroUnread(old, id) : old,
        );
      }
      return;
    }
    case 'membership.revoked':
      void qc.invalidateQueries({ queryKey: chatKeys.conversations() });
      if (ev.scope === 'workspace') void qc.invalidateQueries({ queryKey: chatKeys.me() });
      return;
    case 'notification.new':
    case 'notification.read':
      qc.setQueryData<NotificationsReply>(chatKeys.notifications(), (old) => {
        const list = applyNotificationEvent(old?.notifications, ev, now().toISOString());
        if (!list || list === old?.notifications) return old;
        return { ...(old ?? {}), notifications: list };
      });
      return;
  }
}

/** Installs (or shares) the conversation list's live listener. */
export function retainConversationEvents(qc: QueryClient, subscribe: Subscribe): () => void {
  return retainSharedListener(qc, 'conversations', () =>
    subscribe((ev) => handleConversationEvent(qc, ev)),
  );
}

/** Installs (or shares) the live listener of one timeline entry. */
export function retainTimelineEvents(
  qc: QueryClient,
  subscribe: Subscribe,
  conversationId: string,
  rootId: string | null,
): () => void {
  const key = chatKeys.messages(conversationId, rootId);
  return retainSharedListener(qc, JSON.stringify(key), () =>
    subscribe((ev) => {
      if (ev.conversationId !== conversationId) return;
      const before = qc.getQueryData<TimelineData>(key);
      if (before === undefined && ev.type !== 'message.new') return;
      const after = applyMessageEvent(before, conversationId, rootId, ev);
      if (after !== before) qc.setQueryData(key, after);
      if (ev.type === 'message.deleted' || ev.type === 'message.pinned')
        void qc.invalidateQueries({ queryKey: chatKeys.pins(conversationId) });
    }),
  );
}

export function fetchMessagePage(
  api: ChatApi,
  conversationId: string,
  rootId: string | null,
  cursor: TimelineData['pageParams'][number],
  signal?: AbortSignal,
): Promise<MessagePage> {
  return api
    .get<MessagePage>(
      `/conversations/${encodeURIComponent(conversationId)}/messages?${messagePageQuery(rootId, cursor)}`,
      { signal },
    )
    .then((p) => ({
      messages: Array.isArray(p?.messages) ? p.messages : [],
      hasMore: p?.hasMore === true,
    }));
}

const refreshing = new WeakMap<QueryClient, Map<string, Promise<void>>>();

/** Merges a fresh newest page into the cached entry; one refresh per entry at a time. */
export function refreshLatestWindow(
  qc: QueryClient,
  api: ChatApi,
  conversationId: string,
  rootId: string | null = null,
): Promise<void> {
  const key = chatKeys.messages(conversationId, rootId);
  const current = qc.getQueryData<TimelineData>(key);
  if (!current || current.pages.length === 0) return Promise.resolve();
  let byKey = refreshing.get(qc);
  if (!byKey) {
    byKey = new Map();
    refreshing.set(qc, byKey);
  }
  const id = JSON.stringify(key);
  const running = byKey.get(id);
  if (running) return running;
  const snapshot = current;
  const run = (async () => {
    try {
      const fresh = await fetchMessagePage(api, conversationId, rootId, null);
      await qc.cancelQueries({ queryKey: key, exact: true });
      qc.setQueryData<TimelineData>(key, (now) => mergeLatestPage(now, fresh, snapshot));
    } catch {
      // the entry stays as it was
    } finally {
      byKey!.delete(id);
    }
  })();
  byKey.set(id, run);
  return run;
}

/** Timeline entries some view currently shows: ref-counted per query cache. */
const openTimelines = new WeakMap<
  QueryClient,
  Map<string, { count: number; c: string; r: string | null }>
>();

export function markTimelineOpen(qc: QueryClient, c: string, r: string | null): () => void {
  let m = openTimelines.get(qc);
  if (!m) {
    m = new Map();
    openTimelines.set(qc, m);
  }
  const id = JSON.stringify([c, r]);
  const e = m.get(id);
  if (e) e.count++;
  else m.set(id, { count: 1, c, r });
  let done = false;
  return () => {
    if (done) return;
    done = true;
    const x = m!.get(id);
    if (x && --x.count <= 0) m!.delete(id);
  };
}

export async function refreshOpenTimelines(qc: QueryClient, api: ChatApi): Promise<void> {
  const m = openTimelines.get(qc);
  if (!m) return;
  await Promise.all([...m.values()].map((e) => refreshLatestWindow(qc, api, e.c, e.r)));
}

/**
 * Sends with an optimistic local copy. Whichever of the reply and the live "message.new" comes
 * first puts the server's copy in; the other finds the id present and changes nothing.
 */
export async function sendMessage(
  qc: QueryClient,
  api: ChatApi,
  conversationId: string,
  rootId: string | null,
  bodyMd: string,
  attachments: Attachment[] = [],
): Promise<Message> {
  const key: QueryKey = chatKeys.messages(conversationId, rootId);
  const local: Message = {
    id: localCopyId(),
    conversationId,
    memberId: 'me',
    parentId: rootId,
    bodyMd,
    attachmentsJson: attachments,
    mentions: [],
    ts: new Date().toISOString(),
    reactions: [],
    replyCount: 0,
  };
  await qc.cancelQueries({ queryKey: key, exact: true });
  qc.setQueryData<TimelineData>(key, (old) => appendMessage(old, local));
  const body: Record<string, unknown> = { bodyMd, attachments };
  if (rootId) body.parentId = rootId;
  let reply: { message?: Message } | undefined;
  try {
    reply = await api.post<{ message?: Message }>(
      `/conversations/${encodeURIComponent(conversationId)}/messages`,
      body,
    );
  } catch (err) {
    qc.setQueryData<TimelineData>(key, (old) => removeMessages(old, (m) => m.id !== local.id));
    throw err;
  }
  const stored = reply?.message;
  qc.setQueryData<TimelineData>(key, (old) => {
    const without = removeMessages(old, (m) => m.id !== local.id);
    if (!stored || typeof stored.id !== 'string') return without;
    if (allMessages(without).some((m) => m.id === stored.id)) return without;
    return appendMessage(without, stored);
  });
  if (!stored) throw new Error('malformed_reply');
  return stored;
}

/** Marks a conversation read unless it is held unread; failures are ignored. */
export function markConversationRead(qc: QueryClient, api: ChatApi, id: string): void {
  if (isHeldUnread(id)) return;
  api.post(`/conversations/${encodeURIComponent(id)}/read`).catch(() => undefined);
  qc.setQueryData<ConversationsReply>(chatKeys.conversations(), (old) =>
    old ? zeroUnread(old, id) : old,
  );
}

export async function markNotificationsReadByConversation(
  qc: QueryClient,
  api: ChatApi,
  conversationId: string,
): Promise<void> {
  await qc.cancelQueries({ queryKey: chatKeys.notifications(), exact: true });
  const now = new Date().toISOString();
  qc.setQueryData<NotificationsReply>(chatKeys.notifications(), (old) =>
    old
      ? {
          ...old,
          notifications: markNotificationsRead(
            old.notifications,
            (n) => n.conversationId === conversationId,
            now,
          ),
        }
      : old,
  );
  try {
    await api.post('/notifications/read-by-conversation', { conversationId });
    void qc.invalidateQueries({ queryKey: chatKeys.notifications() });
  } catch {
    // the next fetch corrects the cache
  }
}

export async function markNotificationsReadByIds(
  qc: QueryClient,
  api: ChatApi,
  items: InboxNotification[],
): Promise<void> {
  await qc.cancelQueries({ queryKey: chatKeys.notifications(), exact: true });
  const ids = new Set(items.filter((n) => !n.readAt).map((n) => n.id));
  const now = new Date().toISOString();
  qc.setQueryData<NotificationsReply>(chatKeys.notifications(), (old) =>
    old
      ? {
          ...old,
          notifications: markNotificationsRead(old.notifications, (n) => ids.has(n.id), now),
        }
      : old,
  );
  await Promise.all(
    [...ids].map((id) =>
      api.post(`/notifications/${encodeURIComponent(id)}/read`).catch(() => undefined),
    ),
  );
  void qc.invalidateQueries({ queryKey: chatKeys.notifications() });
}
