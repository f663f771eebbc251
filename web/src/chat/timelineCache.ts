// Pure operations on a timeline cache entry (pages oldest first).
import type { Message, MessagePage, PageCursor, TimelineData } from './types';

export const PAGE_LIMIT = 50;

function isNumericSeq(seq: unknown): seq is number {
  return typeof seq === 'number' && Number.isFinite(seq);
}

function isSafeSeq(seq: unknown): seq is number {
  return typeof seq === 'number' && Number.isSafeInteger(seq) && seq >= 1;
}

export function isLocalCopy(m: Message): boolean {
  return m.seq === undefined && m.id.startsWith('tmp_');
}

/** Cursor for the page before `page`, or null when there is nothing older. */
export function olderCursor(page: MessagePage): PageCursor {
  if (!page.hasMore) return null;
  const first = page.messages[0];
  if (!first) return null;
  if (isSafeSeq(first.seq)) return { beforeSeq: first.seq };
  if (typeof first.ts === 'string' && first.ts) return { before: first.ts };
  return null;
}

export function messagePageQuery(rootId: string | null | undefined, cursor: PageCursor): string {
  const parts: string[] = [];
  if (rootId) parts.push(`parent_id=${encodeURIComponent(rootId)}`);
  parts.push(`limit=${PAGE_LIMIT}`);
  if (cursor && 'beforeSeq' in cursor) parts.push(`beforeSeq=${cursor.beforeSeq}`);
  else if (cursor && 'before' in cursor) parts.push(`before=${encodeURIComponent(cursor.before)}`);
  return parts.join('&');
}

export function allMessages(data: TimelineData | undefined | null): Message[] {
  if (!data) return [];
  const out: Message[] = [];
  for (const p of data.pages) out.push(...p.messages);
  return out;
}

function singlePage(messages: Message[], hasMore: boolean): TimelineData {
  return { pages: [{ messages, hasMore }], pageParams: [null] };
}

/**
 * Folds a freshly fetched newest page into the cached history. `snapshot` is the entry as it
 * was before the fetch started, so messages that arrived by live event during the fetch can be
 * told apart from messages the fresh page made obsolete. Always yields a single page.
 */
export function mergeLatestPage(
  current: TimelineData | undefined | null,
  fresh: MessagePage,
  snapshot: TimelineData | undefined | null,
): TimelineData {
  const all = allMessages(current);
  if (all.length === 0) return singlePage([...fresh.messages], fresh.hasMore);

  const freshIds = new Set(fresh.messages.map((m) => m.id));
  const numbered = fresh.messages.length > 0 && fresh.messages.every((m) => isNumericSeq(m.seq));
  let lo = Infinity;
  let hi = -Infinity;
  if (numbered) {
    for (const m of fresh.messages) {
      lo = Math.min(lo, m.seq as number);
      hi = Math.max(hi, m.seq as number);
    }
  }

  const snapIds = new Set(allMessages(snapshot).map((m) => m.id));
  const extras = all.filter(
    (m) =>
      !freshIds.has(m.id) &&
      (isLocalCopy(m) ||
        (!snapIds.has(m.id) && (!numbered || (isNumericSeq(m.seq) && m.seq > hi)))),
  );

  let h = -Infinity;
  if (numbered) {
    for (const m of allMessages(snapshot)) {
      if (isNumericSeq(m.seq) && m.seq <= hi && m.seq > h) h = m.seq;
    }
  }

  if (numbered && fresh.hasMore && h + 1 >= lo) {
    const older = all.filter((m) => isNumericSeq(m.seq) && m.seq < lo);
    let hasMore: boolean = fresh.hasMore;
    if (older.length > 0) {
      const firstNonEmpty = current?.pages.find((p) => p.messages.length > 0);
      hasMore = firstNonEmpty ? firstNonEmpty.hasMore : fresh.hasMore;
    }
    return singlePage([...older, ...fresh.messages, ...extras], hasMore);
  }
  return singlePage([...fresh.messages, ...extras], fresh.hasMore);
}

/** Appends at the end of the newest page unless the id is cached anywhere in the entry. */
export function appendMessage(
  data: TimelineData | undefined | null,
  message: Message,
): TimelineData {
  if (!data || data.pages.length === 0) return singlePage([message], false);
  for (const p of data.pages) if (p.messages.some((m) => m.id === message.id)) return data;
  const pages = data.pages.slice();
  const last = pages[pages.length - 1]!;
  pages[pages.length - 1] = { ...last, messages: [...last.messages, message] };
  return { ...data, pages };
}

/** Applies `fn` to every cached message; pages whose messages did not change keep identity. */
export function updateMessages(
  data: TimelineData | undefined | null,
  fn: (m: Message) => Message,
): TimelineData | undefined {
  if (!data) return undefined;
  let changed = false;
  const pages = data.pages.map((p) => {
    let pageChanged = false;
    const messages = p.messages.map((m) => {
      const next = fn(m);
      if (next !== m) pageChanged = true;
      return next;
    });
    if (!pageChanged) return p;
    changed = true;
    return { ...p, messages };
  });
  return changed ? { ...data, pages } : data;
}

/** Keeps only the messages that pass `keep`. */
export function removeMessages(
  data: TimelineData | undefined | null,
  keep: (m: Message) => boolean,
): TimelineData | undefined {
  if (!data) return undefined;
  let changed = false;
  const pages = data.pages.map((p) => {
    const messages = p.messages.filter(keep);
    if (messages.length === p.messages.length) return p;
    changed = true;
    return { ...p, messages };
  });
  return changed ? { ...data, pages } : data;
}

/**
 * Applies one live message event to the entry of conversation `conversationId` / root `rootId`.
 * Returns the entry unchanged (same object) when the event does not concern it.
 */
export function applyMessageEvent(
  data: TimelineData | undefined,
  conversationId: string,
  rootId: string | null,
  ev: { type: string; [k: string]: unknown },
): TimelineData | undefined {
  if (ev.conversationId !== conversationId) return data;
  switch (ev.type) {
    case 'message.new': {
      const msg = ev.message as Message | undefined;
      if (!msg || typeof msg !== 'object' || typeof msg.id !== 'string') return data;
      const msgParent = msg.parentId ?? null;
      if (msgParent !== (rootId ?? null)) {
        if (rootId === null && msgParent !== null) {
          return updateMessages(data, (m) =>
            m.id === msgParent ? { ...m, replyCount: (m.replyCount ?? 0) + 1 } : m,
          );
        }
        return data;
      }
      return appendMessage(data, msg);
    }
    case 'message.edited':
      return updateMessages(data, (m) =>
        m.id === ev.messageId
          ? { ...m, bodyMd: String(ev.bodyMd ?? ''), editedAt: (ev.editedAt as string) ?? null }
          : m,
      );
    case 'message.deleted':
      return removeMessages(data, (m) => m.id !== ev.messageId);
    case 'reaction.toggled':
      return updateMessages(data, (m) => {
        if (m.id !== ev.messageId) return m;
        const reactions = (m.reactions ?? []).filter(
          (r) => !(r.emoji === ev.emoji && r.memberId === ev.memberId),
        );
        if (ev.added === true)
          reactions.push({ emoji: String(ev.emoji), memberId: String(ev.memberId) });
        return { ...m, reactions };
      });
    case 'message.pinned':
      return updateMessages(data, (m) => {
        if (m.id !== ev.messageId) return m;
        const pinnedAt = typeof ev.pinnedAt === 'string' ? ev.pinnedAt : null;
        return { ...m, pinnedAt, pinnedBy: pinnedAt ? String(ev.memberId ?? '') : null };
      });
    default:
      return data;
  }
}

export const GROUP_WINDOW_MS = 300_000;

/** For each visible message, whether it continues the previous one's group. */
export function groupMessages(messages: Message[]): boolean[] {
  const out: boolean[] = [];
  for (let i = 0; i < messages.length; i++) {
    const m = messages[i]!;
    const prev = i > 0 ? messages[i - 1]! : null;
    if (!prev) {
      out.push(false);
      continue;
    }
    const gap = Date.parse(m.ts) - Date.parse(prev.ts);
    out.push(
      prev.memberId === m.memberId &&
        (prev.parentId ?? null) === (m.parentId ?? null) &&
        Number.isFinite(gap) &&
        gap < GROUP_WINDOW_MS,
    );
  }
  return out;
}

/**
 * The rows to draw: deleted messages are never shown, and a local copy is hidden once the
 * server's copy of the same text by oneself is listed (the live event can beat the send's
 * reply, which is what removes the local copy from the cache).
 */
export function visibleMessages(messages: Message[], ownMemberId: string | null = null): Message[] {
  const stored = new Map<string, number>();
  if (ownMemberId) {
    for (const m of messages) {
      if (m.memberId === ownMemberId && !isLocalCopy(m) && !m.deletedAt) {
        const k = `${m.parentId ?? ''}\u0000${m.bodyMd}`;
        stored.set(k, (stored.get(k) ?? 0) + 1);
      }
    }
  }
  return messages.filter((m) => {
    if (m.deletedAt) return false;
    if (!isLocalCopy(m) || stored.size === 0) return true;
    const k = `${m.parentId ?? ''}\u0000${m.bodyMd}`;
    const n = stored.get(k) ?? 0;
    if (n === 0) return true;
    stored.set(k, n - 1);
    return false;
  });
}

const MONTHS = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

function pad2(n: number): string {
  return n < 10 ? `0${n}` : String(n);
}

/** Time text of a message row, relative to `now` in local time. */
export function messageTimeText(ts: string, now: Date = new Date()): string {
  const d = new Date(ts);
  if (Number.isNaN(d.getTime())) return '';
  const dayStart = (x: Date) => new Date(x.getFullYear(), x.getMonth(), x.getDate()).getTime();
  const days = Math.round((dayStart(now) - dayStart(d)) / 86_400_000);
  if (days === 0) return `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
  if (days >= 1 && days <= 6) return `${days}d ago`;
  if (d.getFullYear() === now.getFullYear()) return `${MONTHS[d.getMonth()]} ${d.getDate()}`;
  return `${MONTHS[d.getMonth()]} ${d.getDate()}, ${d.getFullYear()}`;
}

export function shortClock(ts: string): string {
  const d = new Date(ts);
  if (Number.isNaN(d.getTime())) return '';
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

export function localCopyId(): string {
  let s = '';
  while (s.length < 10) s += Math.random().toString(36).slice(2);
  return 'tmp_' + s.slice(0, 10);
}
