import type { FastifyInstance } from 'fastify';
import type { Ctx } from '../context.ts';
import { requireMember } from '../context.ts';
import type { MemberRecord } from '../contract.ts';
import { memberById } from '../chat.ts';
import { fail, iso, newId, requiredBody, str } from '../http.ts';
import { reportBody } from './messages.ts';

interface MemberJoinRow {
  id: string;
  kind: 'user' | 'agent';
  role: MemberRecord['role'];
  name: string;
  handle: string;
  avatar_color: string;
  title: string | null;
  avatar_url: string | null;
  status_emoji: string | null;
  status_text: string | null;
  status_expires_at: number | null;
  agent_id: string | null;
}

export function registerMembers(app: FastifyInstance, ctx: Ctx): void {
  const { db } = ctx;

  app.get('/api/members', async (req) => {
    const auth = requireMember(ctx, req);
    const rows = db
      .prepare(
        `SELECT m.id, m.kind, m.role, m.name, m.handle, m.avatar_color, m.title,
                u.avatar_url, u.status_emoji, u.status_text, u.status_expires_at, a.id AS agent_id
           FROM members m
           LEFT JOIN users u ON u.id = m.user_id
           LEFT JOIN agents a ON a.member_id = m.id
          WHERE m.workspace_id = ? ORDER BY m.name COLLATE NOCASE`,
      )
      .all(auth.workspaceId) as MemberJoinRow[];
    const base = (r: MemberJoinRow): MemberRecord => ({
      memberId: r.id,
      kind: r.kind,
      name: r.name,
      handle: r.handle,
      avatarColor: r.avatar_color,
      role: r.role,
    });
    return {
      humans: rows
        .filter((r) => r.kind === 'user')
        .map((r) => ({
          ...base(r),
          avatarUrl: r.avatar_url,
          statusEmoji: r.status_emoji,
          statusText: r.status_text,
          statusExpiresAt: iso(r.status_expires_at),
        })),
      agents: rows
        .filter((r) => r.kind === 'agent')
        .map((r) => ({
          ...base(r),
          title: r.title,
          ...(r.agent_id ? { agentId: r.agent_id } : {}),
        })),
    };
  });

  app.post<{ Params: { id: string } }>('/api/members/:id/report', async (req, reply) => {
    const auth = requireMember(ctx, req);
    const target = memberById(ctx, auth.workspaceId, req.params.id) ?? fail(404, 'not_found');
    const r = reportBody(req.body);
    if (target.id === auth.member.id) return fail(400, 'cannot_report_self');
    db.prepare(
      "INSERT INTO reports (id, workspace_id, reporter_member_id, target_kind, target_id, reason, note, created_at) VALUES (?, ?, ?, 'member', ?, ?, ?, ?)",
    ).run(newId('r'), auth.workspaceId, auth.member.id, target.id, r.reason, r.note, Date.now());
    return reply.code(204).send();
  });

  app.get('/api/blocks', async (req) => {
    const auth = requireMember(ctx, req);
    const rows = db
      .prepare(
        'SELECT blocked_member_id, created_at FROM blocks WHERE member_id = ? ORDER BY created_at DESC',
      )
      .all(auth.member.id) as { blocked_member_id: string; created_at: number }[];
    return {
      blocks: rows.map((r) => ({ memberId: r.blocked_member_id, createdAt: iso(r.created_at) })),
    };
  });

  app.post('/api/blocks', async (req, reply) => {
    const auth = requireMember(ctx, req);
    const memberId = str(requiredBody(req.body), 'memberId', { max: 64 });
    if (memberId === auth.member.id) return fail(400, 'cannot_block_self');
    if (!memberById(ctx, auth.workspaceId, memberId)) return fail(404, 'not_found');
    db.prepare(
      'INSERT OR IGNORE INTO blocks (workspace_id, member_id, blocked_member_id, created_at) VALUES (?, ?, ?, ?)',
    ).run(auth.workspaceId, auth.member.id, memberId, Date.now());
    return reply.code(204).send();
  });

  app.delete<{ Params: { memberId: string } }>('/api/blocks/:memberId', async (req, reply) => {
    const auth = requireMember(ctx, req);
    db.prepare('DELETE FROM blocks WHERE member_id = ? AND blocked_member_id = ?').run(
      auth.member.id,
      req.params.memberId,
    );
    return reply.code(204).send();
  });
}
