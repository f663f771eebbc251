import type { FastifyReply, FastifyRequest } from 'fastify';
import type { Db } from './db.ts';
import type { ResolvedOptions } from './options.ts';
import type { EventHub } from './events/hub.ts';
import type { AgentSimulator } from './agents.ts';
import type { WorkspaceRole } from './contract.ts';
import { fail, newSecret, sha256 } from './http.ts';

export const SESSION_COOKIE = 'parlette_session';
export const SESSION_DAYS = 30;

export interface Ctx {
  db: Db;
  opts: ResolvedOptions;
  dataDir: string;
  uploadsDir: string;
  hub: EventHub;
  agents: AgentSimulator;
  /** Short-lived secrets kept only in memory: file tokens and WebSocket tickets. */
  fileTokens: Map<string, { userId: string; expiresAt: number }>;
  tickets: Map<string, { sessionHash: string; expiresAt: number }>;
  /** Deletes stored upload files and their records. */
  removeUploads(keys: string[]): void;
}

export interface UserRow {
  id: string;
  email: string;
  name: string;
  handle: string;
  password_hash: string;
  status_emoji: string | null;
  status_text: string | null;
  status_expires_at: number | null;
  avatar_url: string | null;
  last_workspace_id: string | null;
}

export interface MemberRow {
  id: string;
  workspace_id: string;
  kind: 'user' | 'agent';
  user_id: string | null;
  role: WorkspaceRole;
  name: string;
  handle: string;
  avatar_color: string;
  title: string | null;
}

export interface Auth {
  user: UserRow;
  sessionHash: string;
  /** Current workspace of this session, when the user belongs to one. */
  workspaceId: string | null;
  member: MemberRow | null;
}

export interface MemberAuth extends Auth {
  workspaceId: string;
  member: MemberRow;
}

export function bearerOf(req: FastifyRequest): string | null {
  const h = req.headers.authorization;
  if (typeof h === 'string' && h.startsWith('Bearer ')) return h.slice(7).trim() || null;
  return null;
}

export function cookieOf(req: FastifyRequest): string | null {
  const v = req.cookies?.[SESSION_COOKIE];
  return typeof v === 'string' && v ? v : null;
}

export function createSession(ctx: Ctx, userId: string, workspaceId: string | null): string {
  const token = newSecret(32);
  const now = Date.now();
  ctx.db
    .prepare(
      'INSERT INTO sessions (token_hash, user_id, workspace_id, created_at, expires_at) VALUES (?, ?, ?, ?, ?)',
    )
    .run(sha256(token), userId, workspaceId, now, now + SESSION_DAYS * 86_400_000);
  return token;
}

export function setSessionCookie(reply: FastifyReply, token: string): void {
  reply.setCookie(SESSION_COOKIE, token, {
    path: '/',
    httpOnly: true,
    sameSite: 'lax',
    maxAge: SESSION_DAYS * 86_400,
  });
}

/** Resolves a session by the hash of its token; an unknown or expired one gives null. */
export function authBySessionHash(ctx: Ctx, sessionHash: string): Auth | null {
  const s = ctx.db
    .prepare('SELECT user_id, workspace_id, expires_at FROM sessions WHERE token_hash = ?')
    .get(sessionHash) as
    { user_id: string; workspace_id: string | null; expires_at: number } | undefined;
  if (!s || s.expires_at <= Date.now()) return null;
  const user = ctx.db.prepare('SELECT * FROM users WHERE id = ?').get(s.user_id) as
    UserRow | undefined;
  if (!user) return null;
  let member = s.workspace_id ? memberOfUser(ctx, s.workspace_id, user.id) : null;
  if (!member) {
    // The session's workspace is gone or was left: fall back to the user's last, then any.
    member =
      (user.last_workspace_id ? memberOfUser(ctx, user.last_workspace_id, user.id) : null) ??
      (ctx.db
        .prepare(
          "SELECT * FROM members WHERE user_id = ? AND kind = 'user' ORDER BY created_at LIMIT 1",
        )
        .get(user.id) as MemberRow | undefined) ??
      null;
  }
  return { user, sessionHash, workspaceId: member?.workspace_id ?? null, member };
}

export function memberOfUser(ctx: Ctx, workspaceId: string, userId: string): MemberRow | null {
  return (
    (ctx.db
      .prepare("SELECT * FROM members WHERE workspace_id = ? AND user_id = ? AND kind = 'user'")
      .get(workspaceId, userId) as MemberRow | undefined) ?? null
  );
}

/** The bearer token wins over the cookie, as the client sends it whenever it holds one. */
export function sessionTokenOf(req: FastifyRequest): string | null {
  return bearerOf(req) ?? cookieOf(req);
}

export function optionalAuth(ctx: Ctx, req: FastifyRequest): Auth | null {
  const token = sessionTokenOf(req);
  return token ? authBySessionHash(ctx, sha256(token)) : null;
}

export function requireAuth(ctx: Ctx, req: FastifyRequest): Auth {
  return optionalAuth(ctx, req) ?? fail(401, 'unauthenticated');
}

export function requireMember(ctx: Ctx, req: FastifyRequest): MemberAuth {
  const auth = requireAuth(ctx, req);
  if (!auth.member || !auth.workspaceId) return fail(403, 'no_workspace');
  return auth as MemberAuth;
}

/** A guest can read and chat but changes nothing of the workspace's shape. */
export function requireNotGuest(auth: MemberAuth): void {
  if (auth.member.role === 'guest') fail(403, 'guest_read_only');
}

export function requireAdmin(auth: MemberAuth, code = 'admin_only'): void {
  if (auth.member.role !== 'admin') fail(403, code);
}

export function requestOrigin(req: FastifyRequest): string {
  const host = req.headers.host ?? 'localhost';
  return `${req.protocol}://${host}`;
}

/** The desktop shell's page origin and the Vite dev server; the server's own origin is added per request. */
export const APP_ORIGINS = [
  'parlette-app://localhost',
  'http://localhost:5183',
  'http://127.0.0.1:5183',
];

export function originAllowed(origin: string, host: string | undefined): boolean {
  if (APP_ORIGINS.includes(origin)) return true;
  return host !== undefined && (origin === `http://${host}` || origin === `https://${host}`);
}
