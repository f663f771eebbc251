import type { FastifyInstance } from 'fastify';
import type { Ctx, MemberRow, UserRow } from '../context.ts';
import { memberOfUser, requireAuth } from '../context.ts';
import type { WorkspaceRole } from '../contract.ts';
import { avatarColor, fail, newId, requiredBody, slugify, str } from '../http.ts';

/** A workspace handle derived from its name; a taken one gets a numeric suffix. */
function freeHandle(ctx: Ctx, name: string): string {
  const base = slugify(name);
  for (let i = 1; ; i++) {
    const h = i === 1 ? base : `${base}-${i}`;
    if (!ctx.db.prepare('SELECT 1 FROM workspaces WHERE handle = ?').get(h)) return h;
  }
}

export function addMember(
  ctx: Ctx,
  workspaceId: string,
  user: Pick<UserRow, 'id' | 'name' | 'handle'>,
  role: WorkspaceRole,
  now = Date.now(),
): MemberRow {
  const id = newId('mb');
  ctx.db
    .prepare(
      "INSERT INTO members (id, workspace_id, kind, user_id, role, name, handle, avatar_color, created_at) VALUES (?, ?, 'user', ?, ?, ?, ?, ?, ?)",
    )
    .run(id, workspaceId, user.id, role, user.name, user.handle, avatarColor(user.handle), now);
  // Channels are open to every person of the workspace.
  const channels = ctx.db
    .prepare(
      "SELECT id FROM conversations WHERE workspace_id = ? AND kind = 'channel' AND archived = 0",
    )
    .all(workspaceId) as { id: string }[];
  for (const c of channels) joinConversation(ctx, c.id, id, now);
  return ctx.db.prepare('SELECT * FROM members WHERE id = ?').get(id) as MemberRow;
}

/** Joins a conversation; its earlier history counts as read, so a newcomer is not flooded. */
export function joinConversation(
  ctx: Ctx,
  conversationId: string,
  memberId: string,
  now = Date.now(),
): void {
  ctx.db
    .prepare(
      `INSERT OR IGNORE INTO conversation_members (conversation_id, member_id, role, joined_at, last_read_seq)
       SELECT ?, ?, 'member', ?, next_seq - 1 FROM conversations WHERE id = ?`,
    )
    .run(conversationId, memberId, now, conversationId);
}

export function createChannel(
  ctx: Ctx,
  workspaceId: string,
  name: string,
  creatorMemberId: string | null,
  topic = '',
  now = Date.now(),
): string {
  const id = newId('c');
  ctx.db
    .prepare(
      "INSERT INTO conversations (id, workspace_id, kind, name, topic, created_at) VALUES (?, ?, 'channel', ?, ?, ?)",
    )
    .run(id, workspaceId, name, topic, now);
  const humans = ctx.db
    .prepare("SELECT id FROM members WHERE workspace_id = ? AND kind = 'user' ORDER BY created_at")
    .all(workspaceId) as { id: string }[];
  const join = ctx.db.prepare(
    'INSERT INTO conversation_members (conversation_id, member_id, role, joined_at) VALUES (?, ?, ?, ?)',
  );
  for (const h of humans) join.run(id, h.id, h.id === creatorMemberId ? 'admin' : 'member', now);
  return id;
}

/** A new workspace with the user as its admin and a #general channel. */
export function createWorkspace(
  ctx: Ctx,
  user: Pick<UserRow, 'id' | 'name' | 'handle'>,
  name: string,
  now = Date.now(),
): { workspaceId: string; member: MemberRow } {
  return ctx.db.transaction(() => {
    const workspaceId = newId('w');
    ctx.db
      .prepare(
        'INSERT INTO workspaces (id, name, handle, event_epoch, created_at) VALUES (?, ?, ?, ?, ?)',
      )
      .run(workspaceId, name, freeHandle(ctx, name), now, now);
    const member = addMember(ctx, workspaceId, user, 'admin', now);
    createChannel(ctx, workspaceId, 'general', member.id, 'Everything and anything.', now);
    ctx.db.prepare('UPDATE users SET last_workspace_id = ? WHERE id = ?').run(workspaceId, user.id);
    return { workspaceId, member };
  })();
}

export function registerWorkspaces(app: FastifyInstance, ctx: Ctx): void {
  app.post('/api/workspaces', async (req) => {
    const auth = requireAuth(ctx, req);
    const body = requiredBody(req.body);
    const name = str(body, 'name', { max: 100 });
    const { workspaceId } = createWorkspace(ctx, auth.user, name);
    ctx.db
      .prepare('UPDATE sessions SET workspace_id = ? WHERE token_hash = ?')
      .run(workspaceId, auth.sessionHash);
    const w = ctx.db
      .prepare('SELECT id, name, handle FROM workspaces WHERE id = ?')
      .get(workspaceId);
    return { id: workspaceId, workspace: w };
  });

  app.post<{ Params: { id: string } }>('/api/workspaces/:id/switch', async (req, reply) => {
    const auth = requireAuth(ctx, req);
    if (!memberOfUser(ctx, req.params.id, auth.user.id)) return fail(403, 'not_a_member');
    ctx.db
      .prepare('UPDATE sessions SET workspace_id = ? WHERE token_hash = ?')
      .run(req.params.id, auth.sessionHash);
    ctx.db
      .prepare('UPDATE users SET last_workspace_id = ? WHERE id = ?')
      .run(req.params.id, auth.user.id);
    return reply.code(204).send();
  });
}
