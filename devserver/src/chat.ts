// Shared records and operations of conversations and messages, used by the routes, the agent
// simulator and the seed.
import type { Attachment, Conversation, InboxNotification, Message } from './contract.ts';
import type { Ctx, MemberAuth, MemberRow } from './context.ts';
import { fail, iso, isoOrNow, newId, notFound } from './http.ts';

export interface ConversationRow {
  id: string;
  workspace_id: string;
  kind: 'channel' | 'dm';
  name: string | null;
  topic: string;
  archived: number;
  next_seq: number;
  last_message_at: number | null;
  created_at: number;
}

export interface MessageRow {
  id: string;
  conversation_id: string;
  member_id: string;
  parent_id: string | null;
  body_md: string;
  attachments_json: string;
  seq: number;
  ts: number;
  edited_at: number | null;
  deleted_at: number | null;
  pinned_at: number | null;
  pinned_by: string | null;
  reply_count: number;
}

export function messageJson(ctx: Ctx, m: MessageRow): Message {
  const reactions = ctx.db
    .prepare(
      'SELECT emoji, member_id FROM reactions WHERE message_id = ? ORDER BY created_at, rowid',
    )
    .all(m.id) as { emoji: string; member_id: string }[];
  const mentions = ctx.db
    .prepare('SELECT member_id FROM message_mentions WHERE message_id = ? ORDER BY rowid')
    .all(m.id) as { member_id: string }[];
  const out: Message = {
    id: m.id,
    conversationId: m.conversation_id,
    memberId: m.member_id,
    parentId: m.parent_id,
    bodyMd: m.body_md,
    attachmentsJson: JSON.parse(m.attachments_json) as Attachment[],
    mentions: mentions.map((r) => r.member_id),
    ts: isoOrNow(m.ts),
    seq: m.seq,
    reactions: reactions.map((r) => ({ emoji: r.emoji, memberId: r.member_id })),
    replyCount: m.reply_count,
    pinnedAt: iso(m.pinned_at),
    pinnedBy: m.pinned_by,
  };
  if (m.edited_at !== null) out.editedAt = isoOrNow(m.edited_at);
  if (m.deleted_at !== null) out.deletedAt = isoOrNow(m.deleted_at);
  return out;
}

export function conversationJson(ctx: Ctx, c: ConversationRow, memberId: string): Conversation {
  const me = ctx.db
    .prepare(
      'SELECT muted, last_read_seq FROM conversation_members WHERE conversation_id = ? AND member_id = ?',
    )
    .get(c.id, memberId) as { muted: number; last_read_seq: number } | undefined;
  const memberIds = (
    ctx.db
      .prepare(
        'SELECT member_id FROM conversation_members WHERE conversation_id = ? ORDER BY joined_at, rowid',
      )
      .all(c.id) as { member_id: string }[]
  ).map((r) => r.member_id);
  const lastRead = me?.last_read_seq ?? 0;
  // Thread replies and one's own messages never count, matching what the client counts live.
  const counts = ctx.db
    .prepare(
      `SELECT COUNT(*) AS unread,
              COALESCE(SUM(EXISTS (SELECT 1 FROM message_mentions mm WHERE mm.message_id = m.id AND mm.member_id = @me)), 0) AS mentions
         FROM messages m
        WHERE m.conversation_id = @c AND m.parent_id IS NULL AND m.deleted_at IS NULL
          AND m.seq > @lastRead AND m.member_id <> @me`,
    )
    .get({ c: c.id, me: memberId, lastRead }) as { unread: number; mentions: number };
  return {
    id: c.id,
    kind: c.kind,
    name: c.kind === 'channel' ? c.name : null,
    muted: me?.muted === 1,
    archived: c.archived === 1,
    memberIds,
    unreadCount: counts.unread,
    unreadMentions: counts.mentions,
    lastMessageAt: iso(c.last_message_at),
  };
}

/** A conversation of the session's workspace that the member takes part in; else not_found. */
export function conversationFor(ctx: Ctx, auth: MemberAuth, id: string): ConversationRow {
  const row = ctx.db
    .prepare(
      `SELECT c.* FROM conversations c
         JOIN conversation_members cm ON cm.conversation_id = c.id AND cm.member_id = ?
        WHERE c.id = ? AND c.workspace_id = ?`,
    )
    .get(auth.member.id, id, auth.workspaceId) as ConversationRow | undefined;
  return row ?? notFound();
}

export function messageFor(
  ctx: Ctx,
  auth: MemberAuth,
  id: string,
): { msg: MessageRow; conv: ConversationRow } {
  const msg = ctx.db
    .prepare('SELECT * FROM messages WHERE id = ? AND deleted_at IS NULL')
    .get(id) as MessageRow | undefined;
  if (!msg) return notFound();
  return { msg, conv: conversationFor(ctx, auth, msg.conversation_id) };
}

export function isChannelAdmin(ctx: Ctx, auth: MemberAuth, conversationId: string): boolean {
  if (auth.member.role === 'admin') return true;
  const row = ctx.db
    .prepare('SELECT role FROM conversation_members WHERE conversation_id = ? AND member_id = ?')
    .get(conversationId, auth.member.id) as { role: string } | undefined;
  return row?.role === 'admin';
}

export function memberById(ctx: Ctx, workspaceId: string, memberId: string): MemberRow | null {
  return (
    (ctx.db
      .prepare('SELECT * FROM members WHERE id = ? AND workspace_id = ?')
      .get(memberId, workspaceId) as MemberRow | undefined) ?? null
  );
}

const MENTION = /(^|[\s([{<"'“‘])@([\p{L}\p{N}\p{M}._-]+)/gu;

/** Member ids mentioned in a body: handles of conversation members, "@everyone" for all. */
export function findMentions(
  ctx: Ctx,
  conversationId: string,
  authorId: string,
  body: string,
): string[] {
  const members = ctx.db
    .prepare(
      `SELECT m.id, m.handle FROM members m
         JOIN conversation_members cm ON cm.member_id = m.id AND cm.conversation_id = ?`,
    )
    .all(conversationId) as { id: string; handle: string }[];
  const byHandle = new Map(members.map((m) => [m.handle.toLowerCase(), m.id]));
  const out: string[] = [];
  const add = (id: string | undefined) => {
    if (id && !out.includes(id)) out.push(id);
  };
  for (const match of body.matchAll(MENTION)) {
    const h = match[2]!.toLowerCase();
    if (h === 'everyone' || h === 'channel' || h === 'here') {
      members.filter((m) => m.id !== authorId).forEach((m) => add(m.id));
      continue;
    }
    add(byHandle.get(h) ?? byHandle.get(h.replace(/[._-]+$/, '')));
  }
  return out;
}

export function notify(
  ctx: Ctx,
  workspaceId: string,
  memberId: string,
  n: Omit<InboxNotification, 'id' | 'readAt' | 'createdAt'>,
  now = Date.now(),
): InboxNotification {
  const id = newId('n');
  ctx.db
    .prepare(
      `INSERT INTO notifications (id, workspace_id, member_id, kind, title, body, link, conversation_id, task_id, read_at, created_at)
       VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, NULL, ?)`,
    )
    .run(
      id,
      workspaceId,
      memberId,
      n.kind,
      n.title,
      n.body ?? null,
      n.link ?? null,
      n.conversationId ?? null,
      n.taskId ?? null,
      now,
    );
  const record: InboxNotification = { id, ...n, readAt: null, createdAt: isoOrNow(now) };
  ctx.hub.publish(
    workspaceId,
    'notification.new',
    { notification: record },
    { kind: 'members', ids: [memberId] },
  );
  return record;
}

export interface NewMessage {
  workspaceId: string;
  conversation: ConversationRow;
  author: MemberRow;
  bodyMd: string;
  parentId: string | null;
  attachments: Attachment[];
  /** The seed writes history with past times and without live side effects. */
  ts?: number;
  quiet?: boolean;
}

export function createMessage(ctx: Ctx, m: NewMessage): Message {
  const { db } = ctx;
  const ts = m.ts ?? Date.now();
  const id = newId('m');
  const mentions = findMentions(ctx, m.conversation.id, m.author.id, m.bodyMd);
  const row = db.transaction(() => {
    const c = db
      .prepare('SELECT next_seq, archived FROM conversations WHERE id = ?')
      .get(m.conversation.id) as {
      next_seq: number;
      archived: number;
    };
    if (c.archived === 1) fail(403, 'conversation_archived');
    // Top-level messages take the conversation's counter; replies count within their thread.
    const seq = m.parentId
      ? (
          db
            .prepare('SELECT COALESCE(MAX(seq), 0) + 1 AS seq FROM messages WHERE parent_id = ?')
            .get(m.parentId) as {
            seq: number;
          }
        ).seq
      : c.next_seq;
    db.prepare(
      `UPDATE conversations SET next_seq = next_seq + ?, last_message_at = MAX(COALESCE(last_message_at, 0), ?) WHERE id = ?`,
    ).run(m.parentId ? 0 : 1, ts, m.conversation.id);
    db.prepare(
      `INSERT INTO messages (id, conversation_id, member_id, parent_id, body_md, attachments_json, seq, ts)
       VALUES (?, ?, ?, ?, ?, ?, ?, ?)`,
    ).run(
      id,
      m.conversation.id,
      m.author.id,
      m.parentId,
      m.bodyMd,
      JSON.stringify(m.attachments),
      seq,
      ts,
    );
    const mention = db.prepare(
      'INSERT OR IGNORE INTO message_mentions (message_id, member_id) VALUES (?, ?)',
    );
    for (const who of mentions) mention.run(id, who);
    db.prepare('INSERT INTO messages_fts (body_md, message_id) VALUES (?, ?)').run(m.bodyMd, id);
    if (m.parentId)
      db.prepare('UPDATE messages SET reply_count = reply_count + 1 WHERE id = ?').run(m.parentId);
    for (const a of m.attachments)
      db.prepare('UPDATE uploads SET message_id = ? WHERE key = ?').run(id, a.key);
    return db.prepare('SELECT * FROM messages WHERE id = ?').get(id) as MessageRow;
  })();
  const message = messageJson(ctx, row);
  if (m.quiet) return message;

  ctx.hub.publish(
    m.workspaceId,
    'message.new',
    { conversationId: m.conversation.id, message },
    {
      kind: 'conversation',
      id: m.conversation.id,
    },
  );
  const snippet = m.bodyMd.replace(/\s+/g, ' ').trim().slice(0, 140);
  const where = m.conversation.kind === 'channel' ? `#${m.conversation.name}` : 'a direct message';
  const notified = new Set<string>();
  for (const who of mentions) {
    if (who === m.author.id) continue;
    notified.add(who);
    notify(ctx, m.workspaceId, who, {
      kind: 'mention',
      title: `${m.author.name} mentioned you in ${where}`,
      body: snippet,
      link: `/c/${m.conversation.id}`,
      conversationId: m.conversation.id,
    });
  }
  if (m.conversation.kind === 'dm' && !m.parentId) {
    const others = (
      db
        .prepare(
          "SELECT cm.member_id FROM conversation_members cm JOIN members mb ON mb.id = cm.member_id WHERE cm.conversation_id = ? AND mb.kind = 'user'",
        )
        .all(m.conversation.id) as { member_id: string }[]
    ).map((r) => r.member_id);
    for (const who of others) {
      if (who === m.author.id || notified.has(who)) continue;
      notify(ctx, m.workspaceId, who, {
        kind: 'dm',
        title: `${m.author.name} sent you a message`,
        body: snippet,
        link: `/c/${m.conversation.id}`,
        conversationId: m.conversation.id,
      });
    }
  }
  ctx.agents.onMessage(m.workspaceId, m.conversation, m.author, message);
  return message;
}
