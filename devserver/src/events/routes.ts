import type { FastifyInstance, FastifyReply, FastifyRequest } from 'fastify';
import type { WebSocket } from 'ws';
import {
  authBySessionHash,
  bearerOf,
  originAllowed,
  sessionTokenOf,
  type Auth,
  type Ctx,
} from '../context.ts';
import { sha256 } from '../http.ts';
import type { Connection } from './hub.ts';

interface LiveQuery {
  ticket?: string;
  cursor?: string;
}

type Authenticated = { auth: Auth } | { error: 'unauthenticated' };

/** A ticket is used at most once; without one the cookie (or bearer header) authenticates. */
function authenticate(ctx: Ctx, req: FastifyRequest): Authenticated {
  const q = req.query as LiveQuery;
  if (typeof q.ticket === 'string' && q.ticket) {
    const key = sha256(q.ticket);
    const t = ctx.tickets.get(key);
    ctx.tickets.delete(key);
    if (!t || t.expiresAt <= Date.now()) return { error: 'unauthenticated' };
    const auth = authBySessionHash(ctx, t.sessionHash);
    return auth ? { auth } : { error: 'unauthenticated' };
  }
  // A page of another site must not ride on the cookie: only known pages may use it here.
  const origin = req.headers.origin;
  if (!bearerOf(req) && typeof origin === 'string' && !originAllowed(origin, req.headers.host)) {
    return { error: 'unauthenticated' };
  }
  const token = sessionTokenOf(req);
  const auth = token ? authBySessionHash(ctx, sha256(token)) : null;
  return auth ? { auth } : { error: 'unauthenticated' };
}

function memberConversations(ctx: Ctx, memberId: string | undefined): string[] {
  if (!memberId) return [];
  return (
    ctx.db
      .prepare(
        'SELECT conversation_id FROM conversation_members WHERE member_id = ? ORDER BY conversation_id',
      )
      .all(memberId) as { conversation_id: string }[]
  ).map((r) => r.conversation_id);
}

/** Runs the shared start of a live connection: hello, replay or resync, run snapshot, pings. */
function start(ctx: Ctx, conn: Connection, auth: Auth, cursor: string | undefined): () => void {
  const { hub } = ctx;
  const wasOnline = hub.onlineMembers(conn.workspaceId).has(conn.memberId);
  hub.connections.add(conn);
  const rt = auth.workspaceId
    ? {
        v: 1,
        resume: true,
        workspaceId: auth.workspaceId,
        ...(hub.latestCursor(auth.workspaceId)
          ? { cursor: hub.latestCursor(auth.workspaceId) }
          : {}),
      }
    : undefined;
  hub.send(conn, {
    type: 'hello',
    memberId: conn.memberId,
    userId: conn.userId,
    subscribedConversations: [...conn.subs],
    ...(rt ? { rt } : {}),
  });
  if (auth.workspaceId && typeof cursor === 'string' && cursor) {
    const result = hub.replay(conn, cursor);
    const latest = hub.latestCursor(auth.workspaceId);
    if ('replayed' in result) {
      hub.send(conn, { type: 'resume.ok', replayed: result.replayed, cursor: latest ?? cursor });
    } else {
      hub.send(conn, {
        type: 'resume.resync',
        reason: result.reason,
        ...(latest ? { cursor: latest } : {}),
      });
    }
  }
  if (auth.workspaceId) {
    hub.send(conn, { type: 'agent.runs.snapshot', runs: ctx.agents.runningRuns(auth.workspaceId) });
    if (!wasOnline) {
      hub.ephemeral(
        auth.workspaceId,
        'presence.update',
        { memberId: conn.memberId, status: 'online' },
        {
          kind: 'workspace',
        },
      );
    }
  }
  const ping = setInterval(() => hub.send(conn, { type: 'ping' }), ctx.opts.pingIntervalMs);
  return () => {
    clearInterval(ping);
    if (!hub.connections.delete(conn)) return;
    if (auth.workspaceId && !hub.onlineMembers(auth.workspaceId).has(conn.memberId)) {
      hub.ephemeral(
        auth.workspaceId,
        'presence.update',
        { memberId: conn.memberId, status: 'offline' },
        {
          kind: 'workspace',
        },
      );
    }
  };
}

function refused(ctx: Ctx): boolean {
  if (ctx.hub.refuseNext > 0) {
    ctx.hub.refuseNext--;
    return true;
  }
  return false;
}

export function registerLiveEvents(app: FastifyInstance, ctx: Ctx): void {
  app.get(
    '/events',
    {
      websocket: true,
      preValidation: async (_req: FastifyRequest, reply: FastifyReply) => {
        if (refused(ctx)) return reply.code(503).send({ error: 'unavailable' });
      },
    },
    (socket: WebSocket, req: FastifyRequest) => {
      const a = authenticate(ctx, req);
      if ('error' in a) {
        socket.close(4401, 'unauthenticated');
        return;
      }
      const { auth } = a;
      const conn: Connection = {
        transport: 'ws',
        userId: auth.user.id,
        memberId: auth.member?.id ?? '',
        workspaceId: auth.workspaceId ?? '',
        sessionHash: auth.sessionHash,
        subs: new Set(memberConversations(ctx, auth.member?.id)),
        sendText: (t) => socket.readyState === socket.OPEN && socket.send(t),
        sendBinary: (b) => socket.readyState === socket.OPEN && socket.send(b, { binary: true }),
        close: (code, reason) => socket.close(code, reason),
        drop: () => socket.terminate(),
      };
      const stop = start(ctx, conn, auth, (req.query as LiveQuery).cursor);
      socket.on('close', stop);
      socket.on('error', stop);
      socket.on('message', (data, isBinary) => {
        if (isBinary) return;
        let msg: unknown;
        try {
          msg = JSON.parse(String(data));
        } catch {
          return;
        }
        const m = msg as { type?: unknown; conversationId?: unknown };
        if (m?.type !== 'subscribe' || typeof m.conversationId !== 'string' || !conn.memberId)
          return;
        const member = ctx.db
          .prepare('SELECT 1 FROM conversation_members WHERE conversation_id = ? AND member_id = ?')
          .get(m.conversationId, conn.memberId);
        if (member) conn.subs.add(m.conversationId);
      });
    },
  );

  app.get('/events/stream', async (req, reply) => {
    if (refused(ctx)) return reply.code(503).send({ error: 'unavailable' });
    const a = authenticate(ctx, req);
    if ('error' in a) return reply.code(401).send({ error: 'unauthenticated' });
    const { auth } = a;
    reply.hijack();
    const res = reply.raw;
    res.writeHead(200, {
      'content-type': 'text/event-stream; charset=utf-8',
      'cache-control': 'no-cache, no-transform',
      connection: 'keep-alive',
      'x-accel-buffering': 'no',
      ...(reply.getHeaders() as Record<string, string>),
    });
    const write = (text: string) => {
      if (!res.writableEnded) res.write(`data: ${text}\n\n`);
    };
    const conn: Connection = {
      transport: 'sse',
      userId: auth.user.id,
      memberId: auth.member?.id ?? '',
      workspaceId: auth.workspaceId ?? '',
      sessionHash: auth.sessionHash,
      subs: new Set(memberConversations(ctx, auth.member?.id)),
      sendText: write,
      sendBinary: () => {},
      close: (code) => {
        write(JSON.stringify({ type: 'bye', code }));
        res.end();
      },
      drop: () => res.destroy(),
    };
    const stop = start(ctx, conn, auth, (req.query as LiveQuery).cursor);
    req.raw.on('close', stop);
  });
}
