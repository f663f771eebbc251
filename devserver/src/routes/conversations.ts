import type { FastifyInstance } from 'fastify';
import type { Ctx } from '../context.ts';
import { requireMember, requireNotGuest } from '../context.ts';
import {
  conversationFor,
  conversationJson,
  isChannelAdmin,
  memberById,
  type ConversationRow,
} from '../chat.ts';
import {
  bool,
  fail,
  invalid,
  iso,
  newId,
  notFound,
  objectBody,
  optStr,
  requiredBody,
  str,
  stringList,
} from '../http.ts';
import { createChannel, joinConversation } from './workspaces.ts';

const CHANNEL_NAME = /^[a-z0-9_-]{1,80}$/;

export function registerConversations(app: FastifyInstance, ctx: Ctx): void {
  const { db } = ctx;

  app.get('/api/conversations', async (req) => {
    const auth = requireMember(ctx, req);
    const rows = db
      .prepare(
        `SELECT c.* FROM conversations c
           JOIN conversation_members cm ON cm.conversation_id = c.id AND cm.member_id = ?
          WHERE c.workspace_id = ?
          ORDER BY c.kind = 'dm', CASE WHEN c.kind = 'channel' THEN c.name END, c.last_message_at DESC, c.created_at`,
      )
      .all(auth.member.id, auth.workspaceId) as ConversationRow[];
    return { conversations: rows.map((c) => conversationJson(ctx, c, auth.member.id)) };
  });

  app.post('/api/conversations', async (req) => {
    const auth = requireMember(ctx, req);
    const b = requiredBody(req.body);
    if (b.kind === 'channel') {
      requireNotGuest(auth);
      const name = str(b, 'name', { max: 80 });
      if (!CHANNEL_NAME.test(name)) return invalid();
      const taken = db
        .prepare(
          "SELECT 1 FROM conversations WHERE workspace_id = ? AND kind = 'channel' AND name = ?",
        )
        .get(auth.workspaceId, name);
      if (taken) return fail(409, 'name_in_use');
      const id = createChannel(ctx, auth.workspaceId, name, auth.member.id);
      const row = db.prepare('SELECT * FROM conversations WHERE id = ?').get(id) as ConversationRow;
      return { id, conversation: conversationJson(ctx, row, auth.member.id) };
    }
    if (b.kind !== 'dm') return invalid();
    const ids = stringList(b, 'memberIds', { min: 1, max: 1 });
    const other = memberById(ctx, auth.workspaceId, ids[0]!) ?? fail(404, 'member_not_found');
    const wanted = [...new Set([auth.member.id, other.id])].sort();
    // One direct conversation per set of participants.
    const candidates = db
      .prepare(
        `SELECT c.* FROM conversations c JOIN conversation_members cm ON cm.conversation_id = c.id AND cm.member_id = ?
          WHERE c.workspace_id = ? AND c.kind = 'dm'`,
      )
      .all(auth.member.id, auth.workspaceId) as ConversationRow[];
    for (const c of candidates) {
      const members = (
        db
          .prepare('SELECT member_id FROM conversation_members WHERE conversation_id = ?')
          .all(c.id) as {
          member_id: string;
        }[]
      )
        .map((r) => r.member_id)
        .sort();
      if (members.join(',') === wanted.join(','))
        return { id: c.id, conversation: conversationJson(ctx, c, auth.member.id) };
    }
    const id = newId('c');
    const now = Date.now();
    db.transaction(() => {
      db.prepare(
        "INSERT INTO conversations (id, workspace_id, kind, created_at) VALUES (?, ?, 'dm', ?)",
      ).run(id, auth.workspaceId, now);
      const join = db.prepare(
        'INSERT INTO conversation_members (conversation_id, member_id, joined_at) VALUES (?, ?, ?)',
      );
      join.run(id, auth.member.id, now);
      if (other.id !== auth.member.id) join.run(id, other.id, now + 1);
    })();
    const row = db.prepare('SELECT * FROM conversations WHERE id = ?').get(id) as ConversationRow;
    return { id, conversation: conversationJson(ctx, row, auth.member.id) };
  });

  app.get<{ Params: { id: string } }>('/api/conversations/:id', async (req) => {
    const auth = requireMember(ctx, req);
    const c = conversationFor(ctx, auth, req.params.id);
    const members = db
      .prepare(
        'SELECT member_id AS memberId, role FROM conversation_members WHERE conversation_id = ? ORDER BY joined_at',
      )
      .all(c.id);
    return {
      conversation: { ...conversationJson(ctx, c, auth.member.id), topic: c.topic },
      members,
    };
  });

  app.post<{ Params: { id: string } }>('/api/conversations/:id/mute', async (req, reply) => {
    const auth = requireMember(ctx, req);
    const c = conversationFor(ctx, auth, req.params.id);
    const muted = bool(requiredBody(req.body), 'muted');
    db.prepare(
      'UPDATE conversation_members SET muted = ? WHERE conversation_id = ? AND member_id = ?',
    ).run(muted ? 1 : 0, c.id, auth.member.id);
    return reply.code(204).send();
  });

  /** Channel administration: workspace admins and the channel's own admins, never guests. */
  const manageable = (req: Parameters<typeof requireMember>[1], id: string) => {
    const auth = requireMember(ctx, req);
    const c = conversationFor(ctx, auth, id);
    requireNotGuest(auth);
    if (c.kind !== 'channel') return invalid();
    if (!isChannelAdmin(ctx, auth, c.id)) return fail(403, 'unauthorized');
    return { auth, c };
  };

  for (const [path, value] of [
    ['archive', 1],
    ['unarchive', 0],
  ] as const) {
    app.post<{ Params: { id: string } }>(`/api/conversations/:id/${path}`, async (req, reply) => {
      const { c } = manageable(req, req.params.id);
      db.prepare('UPDATE conversations SET archived = ? WHERE id = ?').run(value, c.id);
      return reply.code(204).send();
    });
  }

  app.patch<{ Params: { id: string } }>('/api/conversations/:id', async (req, reply) => {
    const { c } = manageable(req, req.params.id);
    const b = requiredBody(req.body);
    const name = optStr(b, 'name', { max: 80 });
    const topic = b.topic === undefined ? undefined : optStr(b, 'topic', { min: 0, max: 250 });
    if (name === undefined && topic === undefined) return invalid();
    if (name !== undefined && name !== c.name) {
      const taken = db
        .prepare(
          "SELECT 1 FROM conversations WHERE workspace_id = ? AND kind = 'channel' AND name = ? AND id <> ?",
        )
        .get(c.workspace_id, name, c.id);
      if (taken) return fail(409, 'name_in_use');
    }
    db.prepare(
      'UPDATE conversations SET name = COALESCE(?, name), topic = COALESCE(?, topic) WHERE id = ?',
    ).run(name ?? null, topic ?? null, c.id);
    return reply.code(204).send();
  });

  app.delete<{ Params: { id: string } }>('/api/conversations/:id', async (req, reply) => {
    const { auth, c } = manageable(req, req.params.id);
    const members = (
      db
        .prepare('SELECT member_id FROM conversation_members WHERE conversation_id = ?')
        .all(c.id) as {
        member_id: string;
      }[]
    ).map((r) => r.member_id);
    const keys = (
      db
        .prepare(
          'SELECT u.key FROM uploads u JOIN messages m ON m.id = u.message_id WHERE m.conversation_id = ?',
        )
        .all(c.id) as { key: string }[]
    ).map((r) => r.key);
    db.transaction(() => {
      db.prepare(
        'DELETE FROM messages_fts WHERE message_id IN (SELECT id FROM messages WHERE conversation_id = ?)',
      ).run(c.id);
      db.prepare('DELETE FROM conversations WHERE id = ?').run(c.id);
    })();
    ctx.removeUploads(keys);
    ctx.hub.publish(
      auth.workspaceId,
      'membership.revoked',
      { scope: 'conversation', conversationId: c.id },
      {
        kind: 'members',
        ids: members,
      },
    );
    return reply.code(204).send();
  });

  app.post<{ Params: { id: string } }>('/api/conversations/:id/members', async (req, reply) => {
    const { auth, c } = manageable(req, req.params.id);
    const ids = stringList(requiredBody(req.body), 'memberIds', { min: 1, max: 50 });
    const found = ids.map(
      (id) => memberById(ctx, auth.workspaceId, id) ?? fail(404, 'member_not_found'),
    );
    for (const m of found) joinConversation(ctx, c.id, m.id);
    return reply.code(204).send();
  });

  app.delete<{ Params: { id: string; memberId: string } }>(
    '/api/conversations/:id/members/:memberId',
    async (req, reply) => {
      const auth = requireMember(ctx, req);
      const c = conversationFor(ctx, auth, req.params.id);
      // Leaving oneself needs no rights; removing someone else is channel administration.
      if (req.params.memberId !== auth.member.id) manageable(req, req.params.id);
      const gone = db
        .prepare('DELETE FROM conversation_members WHERE conversation_id = ? AND member_id = ?')
        .run(c.id, req.params.memberId);
      if (gone.changes === 0) return notFound('member_not_found');
      ctx.hub.publish(
        auth.workspaceId,
        'membership.revoked',
        { scope: 'conversation', conversationId: c.id },
        {
          kind: 'members',
          ids: [req.params.memberId],
        },
      );
      return reply.code(204).send();
    },
  );

  app.post<{ Params: { id: string } }>('/api/conversations/:id/read', async (req, reply) => {
    const auth = requireMember(ctx, req);
    const c = conversationFor(ctx, auth, req.params.id);
    objectBody(req.body);
    const now = Date.now();
    db.prepare(
      'UPDATE conversation_members SET last_read_seq = ?, last_read_at = ? WHERE conversation_id = ? AND member_id = ?',
    ).run(c.next_seq - 1, now, c.id, auth.member.id);
    ctx.hub.publish(
      auth.workspaceId,
      'conversation.read',
      { conversationId: c.id, memberId: auth.member.id, lastReadAt: iso(now), unread: false },
      { kind: 'members', ids: [auth.member.id] },
    );
    return reply.code(204).send();
  });

  app.post<{ Params: { id: string } }>('/api/conversations/:id/typing', async (req, reply) => {
    const auth = requireMember(ctx, req);
    const c = conversationFor(ctx, auth, req.params.id);
    ctx.hub.ephemeral(
      auth.workspaceId,
      'typing',
      { conversationId: c.id, memberId: auth.member.id },
      {
        kind: 'conversation',
        id: c.id,
      },
    );
    return reply.code(204).send();
  });
}
