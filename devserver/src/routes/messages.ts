import type { FastifyInstance } from 'fastify';
import type { Ctx } from '../context.ts';
import { requireMember, requireNotGuest } from '../context.ts';
import type { Attachment } from '../contract.ts';
import {
  conversationFor,
  createMessage,
  findMentions,
  messageFor,
  messageJson,
  type MessageRow,
} from '../chat.ts';
import {
  codePoints,
  fail,
  invalid,
  iso,
  newId,
  notFound,
  objectBody,
  queryInt,
  requiredBody,
  str,
} from '../http.ts';

const PAGE_MAX = 50;
export const REPORT_REASONS = ['spam', 'harassment', 'inappropriate', 'other'];

interface PageQuery {
  parent_id?: string;
  limit?: string;
  beforeSeq?: string;
  before?: string;
  cursor?: string;
}

/** Reads a report body; the reason must be known and the trimmed note at most 500 code points. */
export function reportBody(body: unknown): { reason: string; note: string } {
  const b = objectBody(body);
  const reason = b.reason;
  const note = b.note === undefined ? '' : b.note;
  if (typeof reason !== 'string' || !REPORT_REASONS.includes(reason) || typeof note !== 'string') {
    return fail(400, 'invalid_report');
  }
  const trimmed = note.trim();
  if (codePoints(trimmed) > 500) return fail(400, 'invalid_report');
  return { reason, note: trimmed };
}

export function registerMessages(app: FastifyInstance, ctx: Ctx): void {
  const { db } = ctx;

  app.get<{ Params: { id: string }; Querystring: PageQuery }>(
    '/api/conversations/:id/messages',
    async (req) => {
      const auth = requireMember(ctx, req);
      const c = conversationFor(ctx, auth, req.params.id);
      const q = req.query;
      const limit = queryInt(q.limit, PAGE_MAX, 1, PAGE_MAX)!;
      // "cursor" is the generic form of beforeSeq, as handed out in nextCursor.
      const beforeSeq = queryInt(q.beforeSeq ?? q.cursor, undefined, 1, Number.MAX_SAFE_INTEGER);
      let beforeTs: number | undefined;
      if (q.before !== undefined && q.before !== '') {
        beforeTs = Date.parse(q.before);
        if (!Number.isFinite(beforeTs)) return invalid();
      }
      const parentId = typeof q.parent_id === 'string' && q.parent_id ? q.parent_id : null;
      if (parentId) {
        const root = db
          .prepare(
            'SELECT 1 FROM messages WHERE id = ? AND conversation_id = ? AND parent_id IS NULL',
          )
          .get(parentId, c.id);
        if (!root) return notFound();
      }
      const rows = db
        .prepare(
          `SELECT * FROM messages
          WHERE conversation_id = @c
            AND ${parentId ? 'parent_id = @p' : 'parent_id IS NULL'}
            AND (@bs IS NULL OR seq < @bs) AND (@bt IS NULL OR ts < @bt)
          ORDER BY seq DESC LIMIT @n`,
        )
        .all({
          c: c.id,
          p: parentId,
          bs: beforeSeq ?? null,
          bt: beforeTs ?? null,
          n: limit + 1,
        }) as MessageRow[];
      const hasMore = rows.length > limit;
      const page = rows.slice(0, limit).reverse();
      return {
        messages: page.map((m) => messageJson(ctx, m)),
        hasMore,
        nextCursor: hasMore && page[0] ? String(page[0].seq) : null,
      };
    },
  );

  app.post<{ Params: { id: string } }>('/api/conversations/:id/messages', async (req) => {
    const auth = requireMember(ctx, req);
    const c = conversationFor(ctx, auth, req.params.id);
    const b = requiredBody(req.body);
    const bodyMd = str(b, 'bodyMd', { max: 40_000, trim: false });
    if (!bodyMd.trim()) return invalid();
    let parentId: string | null = null;
    if (b.parentId !== undefined && b.parentId !== null) {
      if (typeof b.parentId !== 'string') return invalid();
      const root = db
        .prepare(
          'SELECT 1 FROM messages WHERE id = ? AND conversation_id = ? AND parent_id IS NULL AND deleted_at IS NULL',
        )
        .get(b.parentId, c.id);
      if (!root) return notFound();
      parentId = b.parentId;
    }
    const raw = b.attachments ?? [];
    if (!Array.isArray(raw) || raw.length > 10) return invalid();
    // Only the server's own record of an upload counts; what the request says about it is ignored.
    const attachments: Attachment[] = raw.map((a: unknown) => {
      const key = (a as { key?: unknown })?.key;
      if (typeof key !== 'string') return invalid();
      const up = db
        .prepare(
          'SELECT * FROM uploads WHERE key = ? AND workspace_id = ? AND member_id = ? AND message_id IS NULL',
        )
        .get(key, auth.workspaceId, auth.member.id) as
        { key: string; name: string; content_type: string; size: number } | undefined;
      if (!up) return invalid();
      return {
        key: up.key,
        name: up.name,
        contentType: up.content_type,
        size: up.size,
        url: `/api/files/${up.key}`,
      };
    });
    const message = createMessage(ctx, {
      workspaceId: auth.workspaceId,
      conversation: c,
      author: auth.member,
      bodyMd,
      parentId,
      attachments,
    });
    return { message };
  });

  app.patch<{ Params: { id: string } }>('/api/messages/:id', async (req, reply) => {
    const auth = requireMember(ctx, req);
    const { msg, conv } = messageFor(ctx, auth, req.params.id);
    if (msg.member_id !== auth.member.id) return fail(403, 'unauthorized');
    const bodyMd = str(requiredBody(req.body), 'bodyMd', { max: 40_000, trim: false });
    if (!bodyMd.trim()) return invalid();
    const now = Date.now();
    const mentions = findMentions(ctx, conv.id, auth.member.id, bodyMd);
    db.transaction(() => {
      db.prepare('UPDATE messages SET body_md = ?, edited_at = ? WHERE id = ?').run(
        bodyMd,
        now,
        msg.id,
      );
      db.prepare('DELETE FROM messages_fts WHERE message_id = ?').run(msg.id);
      db.prepare('INSERT INTO messages_fts (body_md, message_id) VALUES (?, ?)').run(
        bodyMd,
        msg.id,
      );
      db.prepare('DELETE FROM message_mentions WHERE message_id = ?').run(msg.id);
      const add = db.prepare(
        'INSERT OR IGNORE INTO message_mentions (message_id, member_id) VALUES (?, ?)',
      );
      for (const m of mentions) add.run(msg.id, m);
    })();
    ctx.hub.publish(
      auth.workspaceId,
      'message.edited',
      { conversationId: conv.id, messageId: msg.id, bodyMd, editedAt: iso(now) },
      { kind: 'conversation', id: conv.id },
    );
    return reply.code(204).send();
  });

  app.delete<{ Params: { id: string } }>('/api/messages/:id', async (req, reply) => {
    const auth = requireMember(ctx, req);
    const { msg, conv } = messageFor(ctx, auth, req.params.id);
    const own = msg.member_id === auth.member.id;
    const moderator = ctx.opts.memberPolicy === 'moderated' && auth.member.role === 'admin';
    if (!own && !moderator) return fail(403, 'unauthorized');
    const keys = (
      db.prepare('SELECT key FROM uploads WHERE message_id = ?').all(msg.id) as { key: string }[]
    ).map((r) => r.key);
    db.transaction(() => {
      db.prepare(
        "UPDATE messages SET deleted_at = ?, body_md = '', attachments_json = '[]', pinned_at = NULL, pinned_by = NULL WHERE id = ?",
      ).run(Date.now(), msg.id);
      db.prepare('DELETE FROM messages_fts WHERE message_id = ?').run(msg.id);
      db.prepare('DELETE FROM message_mentions WHERE message_id = ?').run(msg.id);
      if (msg.parent_id) {
        db.prepare('UPDATE messages SET reply_count = MAX(reply_count - 1, 0) WHERE id = ?').run(
          msg.parent_id,
        );
      }
    })();
    ctx.removeUploads(keys);
    ctx.hub.publish(
      auth.workspaceId,
      'message.deleted',
      { conversationId: conv.id, messageId: msg.id },
      {
        kind: 'conversation',
        id: conv.id,
      },
    );
    return reply.code(204).send();
  });

  app.post<{ Params: { id: string } }>('/api/messages/:id/reactions', async (req) => {
    const auth = requireMember(ctx, req);
    const { msg, conv } = messageFor(ctx, auth, req.params.id);
    const emoji = str(requiredBody(req.body), 'emoji', { max: 16 });
    const removed = db
      .prepare('DELETE FROM reactions WHERE message_id = ? AND member_id = ? AND emoji = ?')
      .run(msg.id, auth.member.id, emoji);
    const added = removed.changes === 0;
    if (added) {
      db.prepare(
        'INSERT INTO reactions (message_id, member_id, emoji, created_at) VALUES (?, ?, ?, ?)',
      ).run(msg.id, auth.member.id, emoji, Date.now());
    }
    ctx.hub.publish(
      auth.workspaceId,
      'reaction.toggled',
      { conversationId: conv.id, messageId: msg.id, memberId: auth.member.id, emoji, added },
      { kind: 'conversation', id: conv.id },
    );
    return { added };
  });

  app.post<{ Params: { id: string } }>('/api/messages/:id/pin', async (req) => {
    const auth = requireMember(ctx, req);
    const { msg, conv } = messageFor(ctx, auth, req.params.id);
    requireNotGuest(auth);
    objectBody(req.body);
    const now = Date.now();
    const pinnedAt = msg.pinned_at === null ? now : null;
    db.prepare('UPDATE messages SET pinned_at = ?, pinned_by = ? WHERE id = ?').run(
      pinnedAt,
      pinnedAt === null ? null : auth.member.id,
      msg.id,
    );
    ctx.hub.publish(
      auth.workspaceId,
      'message.pinned',
      {
        conversationId: conv.id,
        messageId: msg.id,
        memberId: auth.member.id,
        pinnedAt: iso(pinnedAt),
      },
      { kind: 'conversation', id: conv.id },
    );
    return { pinned: pinnedAt !== null };
  });

  app.get<{ Params: { id: string } }>('/api/conversations/:id/pins', async (req) => {
    const auth = requireMember(ctx, req);
    const c = conversationFor(ctx, auth, req.params.id);
    const rows = db
      .prepare(
        'SELECT * FROM messages WHERE conversation_id = ? AND pinned_at IS NOT NULL AND deleted_at IS NULL ORDER BY pinned_at DESC',
      )
      .all(c.id) as MessageRow[];
    return { pins: rows.map((m) => messageJson(ctx, m)) };
  });

  app.post<{ Params: { id: string } }>('/api/messages/:id/unread-from', async (req) => {
    const auth = requireMember(ctx, req);
    const { msg, conv } = messageFor(ctx, auth, req.params.id);
    objectBody(req.body);
    if (msg.parent_id) return invalid();
    db.prepare(
      'UPDATE conversation_members SET last_read_seq = ? WHERE conversation_id = ? AND member_id = ?',
    ).run(msg.seq - 1, conv.id, auth.member.id);
    ctx.hub.publish(
      auth.workspaceId,
      'conversation.read',
      { conversationId: conv.id, memberId: auth.member.id, lastReadAt: null, unread: true },
      { kind: 'members', ids: [auth.member.id] },
    );
    return { conversationId: conv.id };
  });

  app.post<{ Params: { id: string } }>('/api/messages/:id/report', async (req, reply) => {
    const auth = requireMember(ctx, req);
    const { msg } = messageFor(ctx, auth, req.params.id);
    const r = reportBody(req.body);
    if (msg.member_id === auth.member.id) return fail(400, 'cannot_report_self');
    db.prepare(
      "INSERT INTO reports (id, workspace_id, reporter_member_id, target_kind, target_id, reason, note, created_at) VALUES (?, ?, ?, 'message', ?, ?, ?, ?)",
    ).run(newId('r'), auth.workspaceId, auth.member.id, msg.id, r.reason, r.note, Date.now());
    return reply.code(204).send();
  });
}
