// Pure logic of the conversation list: live unread counters, the direct-message list and the
// notifications drawer's grouping.
import type {
  Conversation,
  ConversationsReply,
  DirectoryMember,
  InboxNotification,
  LiveEvent,
  Message,
} from './types';

export function normalizeChannelName(name: string): string {
  return name.toLowerCase().replace(/[^a-z0-9_-]/gu, '-');
}

function patchConversation(
  reply: ConversationsReply,
  id: string,
  fn: (c: Conversation) => Conversation,
): ConversationsReply {
  let changed = false;
  const conversations = reply.conversations.map((c) => {
    if (c.id !== id) return c;
    const next = fn(c);
    if (next !== c) changed = true;
    return next;
  });
  return changed ? { ...reply, conversations } : reply;
}

export function zeroUnread(reply: ConversationsReply, id: string): ConversationsReply {
  return patchConversation(reply, id, (c) =>
    (c.unreadCount ?? 0) === 0 && (c.unreadMentions ?? 0) === 0 && c.unreadCount !== undefined
      ? c
      : { ...c, unreadCount: 0, unreadMentions: 0 },
  );
}

/** Raises the counters of the conversation a new message belongs to. */
export function applyNewMessage(
  reply: ConversationsReply,
  ev: LiveEvent,
  meMemberId: string | null | undefined,
  nowIso: string,
): ConversationsReply {
  const msg = ev.message as Partial<Message> | undefined;
  if (typeof ev.conversationId !== 'string' || !msg || typeof msg !== 'object') return reply;
  return patchConversation(reply, ev.conversationId, (c) => {
    if (msg.parentId) return c;
    if (c.muted) return c;
    if (meMemberId && msg.memberId === meMemberId) return c;
    const mentioned =
      !!meMemberId && Array.isArray(msg.mentions) && msg.mentions.includes(meMemberId);
    return {
      ...c,
      unreadCount: (c.unreadCount ?? 0) + 1,
      unreadMentions: (c.unreadMentions ?? 0) + (mentioned ? 1 : 0),
      lastMessageAt: nowIso,
    };
  });
}

export interface DmEntry {
  memberId: string;
  name: string;
  agent: boolean;
  lastMessageAt: string | null;
  statusEmoji?: string | null;
  statusText?: string | null;
  statusExpiresAt?: string | null;
}

/** One entry per other member, newest direct conversation first, then by name. */
export function buildDmList(
  meMemberId: string | null | undefined,
  members: DirectoryMember[],
  dms: Conversation[],
): DmEntry[] {
  const lastByMember = new Map<string, string | null>();
  for (const c of dms) {
    const other = c.memberIds.find((id) => id !== meMemberId);
    if (other !== undefined && !lastByMember.has(other)) lastByMember.set(other, c.lastMessageAt);
  }
  const entries: DmEntry[] = [];
  for (const m of members) {
    if (m.memberId === meMemberId) continue;
    const entry: DmEntry = {
      memberId: m.memberId,
      name: m.name,
      agent: m.kind === 'agent',
      lastMessageAt: lastByMember.get(m.memberId) ?? null,
    };
    if (m.kind !== 'agent') {
      entry.statusEmoji = m.statusEmoji ?? null;
      entry.statusText = m.statusText ?? null;
      entry.statusExpiresAt = m.statusExpiresAt ?? null;
    }
    entries.push(entry);
  }
  const t = (e: DmEntry) => {
    if (!e.lastMessageAt) return -1;
    const v = Date.parse(e.lastMessageAt);
    return Number.isNaN(v) ? -1 : v;
  };
  return entries.sort((a, b) => t(b) - t(a) || a.name.localeCompare(b.name));
}

/** The direct conversation between oneself and `memberId` (the self conversation when equal). */
export function findDirectConversation(
  conversations: Conversation[],
  meMemberId: string,
  memberId: string,
): Conversation | undefined {
  return conversations.find((c) => {
    if (c.kind !== 'dm') return false;
    if (memberId === meMemberId) return c.memberIds.length === 1 && c.memberIds[0] === meMemberId;
    return c.memberIds.includes(memberId) && c.memberIds.includes(meMemberId);
  });
}

export interface NotificationGroup {
  key: string;
  latest: InboxNotification;
  items: InboxNotification[];
  total: number;
  unread: number;
}

export function notificationGroupKey(n: InboxNotification): string {
  if (n.conversationId) return `c:${n.conversationId}`;
  if (n.taskId) return `t:${n.taskId}`;
  return `n:${n.id}`;
}

export function groupNotifications(list: InboxNotification[]): NotificationGroup[] {
  const groups = new Map<string, NotificationGroup>();
  for (const n of list) {
    const key = notificationGroupKey(n);
    let g = groups.get(key);
    if (!g) {
      g = { key, latest: n, items: [], total: 0, unread: 0 };
      groups.set(key, g);
    }
    g.items.push(n);
    g.total++;
    if (!n.readAt) g.unread++;
  }
  return [...groups.values()].sort(
    (a, b) => (Date.parse(b.latest.createdAt) || 0) - (Date.parse(a.latest.createdAt) || 0),
  );
}

export function badgeText(n: number): string {
  return n > 99 ? '99+' : String(n);
}

export function relativeTime(iso: string, now: number = Date.now()): string {
  const t = Date.parse(iso);
  const s = Number.isNaN(t) ? 0 : Math.max(0, Math.floor((now - t) / 1000));
  if (s < 60) return 'just now';
  if (s < 3600) return `${Math.floor(s / 60)}m`;
  if (s < 86400) return `${Math.floor(s / 3600)}h`;
  return `${Math.floor(s / 86400)}d`;
}

export function markNotificationsRead(
  list: InboxNotification[],
  pick: (n: InboxNotification) => boolean,
  nowIso: string,
): InboxNotification[] {
  return list.map((n) => (!n.readAt && pick(n) ? { ...n, readAt: nowIso } : n));
}

/** "notification.new" and "notification.read" applied to the cached drawer list. */
export function applyNotificationEvent(
  list: InboxNotification[] | undefined,
  ev: LiveEvent,
  nowIso: string,
): InboxNotification[] | undefined {
  if (ev.type === 'notification.new') {
    const n = ev.notification as InboxNotification | undefined;
    if (!n || typeof n.id !== 'string') return list;
    if (!list) return [n];
    if (list.some((x) => x.id === n.id)) return list;
    return [n, ...list];
  }
  if (ev.type === 'notification.read') {
    if (!list) return list;
    const id = ev.notificationId;
    return markNotificationsRead(list, (n) => id === null || n.id === id, nowIso);
  }
  return list;
}
