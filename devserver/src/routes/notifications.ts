import type { FastifyInstance } from 'fastify';
import type { Ctx } from '../context.ts';
import { requireMember } from '../context.ts';
import type { InboxNotification } from '../contract.ts';
import { conversationFor } from '../chat.ts';
import { invalid, iso, notFound, queryInt, requiredBody, str } from '../http.ts';

interface NotificationRow {
  id: string;
  kind: string;
  title: string;
  body: string | null;
  link: string | null;
  conversation_id: string | null;
  task_id: string | null;
  read_at: number | null;
  created_at: number;
  rowid: number;
}

function json(r: NotificationRow): InboxNotification {
  return {
    id: r.id,
    kind: r.kind,
    title: r.title,
    ...(r.body !== null ? { body: r.body } : {}),
    ...(r.link !== null ? { link: r.link } : {}),
    ...(r.conversation_id !== null ? { conversationId: r.conversation_id } : {}),
    ...(r.task_id !== null ? { taskId: r.task_id } : {}),
    readAt: iso(r.read_at),
    createdAt: iso(r.created_at)!,
  };
}

export function registerNotifications(app: FastifyInstance, ctx: Ctx): void {
  const { db } = ctx;

  app.get<{ Querystring: { limit?: string; cursor?: string; before?: string } }>(
    '/api/notifications',
    async (req) => {
      const auth = requireMember(ctx, req);
      const limit = queryInt(req.query.limit, 30, 1, 100)!;
      // The cursor is the position of the last item of the previous page, newest first.
      const cursor = queryInt(req.query.cursor, undefined, 1, Number.MAX_SAFE_INTEGER);
      let before: number | undefined;
      if (req.query.before) {
        before = Date.parse(req.query.before);
        if (!Number.isFinite(before)) return invalid();
      }
      const rows = db
        .prepare(
          `SELECT rowid, * FROM notifications WHERE member_id = @m AND workspace_id = @w
           AND (@cur IS NULL OR rowid < @cur) AND (@before IS NULL OR created_at < @before)
         ORDER BY rowid DESC LIMIT @n`,
        )
        .all({
          m: auth.member.id,
          w: auth.workspaceId,
          cur: cursor ?? null,
          before: before ?? null,
          n: limit + 1,
        }) as NotificationRow[];
      const hasMore = rows.length > limit;
      const page = rows.slice(0, limit);
      const last = page[page.length - 1];
      return {
        notifications: page.map(json),
        hasMore,
        nextBefore: hasMore && last ? iso(last.created_at) : null,
        nextCursor: hasMore && last ? String(last.rowid) : null,
      };
    },
  );

  app.post<{ Params: { id: string } }>('/api/notifications/:id/read', async (req, reply) => {
    const auth = requireMember(ctx, req);
    const r = db
      .prepare(
        'UPDATE notifications SET read_at = COALESCE(read_at, ?) WHERE id = ? AND member_id = ?',
      )
      .run(Date.now(), req.params.id, auth.member.id);
    if (r.changes === 0) return notFound();
    ctx.hub.publish(
      auth.workspaceId,
      'notification.read',
      { notificationId: req.params.id },
      {
        kind: 'members',
        ids: [auth.member.id],
      },
    );
    return reply.code(204).send();
  });

  app.post('/api/notifications/read-all', async (req, reply) => {
    const auth = requireMember(ctx, req);
    db.prepare(
      'UPDATE notifications SET read_at = ? WHERE member_id = ? AND workspace_id = ? AND read_at IS NULL',
    ).run(Date.now(), auth.member.id, auth.workspaceId);
    ctx.hub.publish(
      auth.workspaceId,
      'notification.read',
      { notificationId: null },
      {
        kind: 'members',
        ids: [auth.member.id],
      },
    );
    return reply.code(204).send();
  });

  app.post('/api/notifications/read-by-conversation', async (req, reply) => {
    const auth = requireMember(ctx, req);
    const conversationId = str(requiredBody(req.body), 'conversationId', { max: 64 });
    conversationFor(ctx, auth, conversationId);
    const ids = (
      db
        .prepare(
          'SELECT id FROM notifications WHERE member_id = ? AND conversation_id = ? AND read_at IS NULL',
        )
        .all(auth.member.id, conversationId) as { id: string }[]
    ).map((r) => r.id);
    const mark = db.prepare('UPDATE notifications SET read_at = ? WHERE id = ?');
    const now = Date.now();
    for (const id of ids) {
      mark.run(now, id);
      ctx.hub.publish(
        auth.workspaceId,
        'notification.read',
        { notificationId: id },
        {
          kind: 'members',
          ids: [auth.member.id],
        },
      );
    }
    return reply.code(204).send();
  });
}
