import type { FastifyInstance, FastifyReply, FastifyRequest } from 'fastify';
import type { Ctx, UserRow } from '../context.ts';
import {
  SESSION_COOKIE,
  createSession,
  memberOfUser,
  optionalAuth,
  requestOrigin,
  requireAuth,
  requireMember,
  requireAdmin,
  requireNotGuest,
  setSessionCookie,
} from '../context.ts';
import type { Me, MeWorkspace, PendingInvite } from '../contract.ts';
import {
  email,
  fail,
  handle,
  hashPassword,
  iso,
  newId,
  newSecret,
  optStr,
  password,
  requiredBody,
  sha256,
  str,
  verifyPassword,
  objectBody,
} from '../http.ts';
import { addMember, createWorkspace } from './workspaces.ts';

const INVITE_DAYS = 7;
const RESEND_WAIT_MS = 60_000;
const FILE_TOKEN_SEC = 300;
const TICKET_SEC = 30;

function meRecord(ctx: Ctx, req: FastifyRequest): Me {
  const auth = requireAuth(ctx, req);
  const u = auth.user;
  const workspaces = ctx.db
    .prepare(
      `SELECT w.id, w.name, w.handle, m.role, w.mission, w.budget_usd_month FROM members m
         JOIN workspaces w ON w.id = m.workspace_id
        WHERE m.user_id = ? AND m.kind = 'user' ORDER BY m.created_at`,
    )
    .all(u.id) as (Omit<MeWorkspace, 'budgetUsdMonth'> & { budget_usd_month: number | null })[];
  return {
    user: {
      id: u.id,
      name: u.name,
      handle: u.handle,
      email: u.email,
      statusEmoji: u.status_emoji,
      statusText: u.status_text,
      statusExpiresAt: iso(u.status_expires_at),
      avatarUrl: u.avatar_url,
    },
    memberId: auth.member?.id ?? null,
    workspaceId: auth.workspaceId,
    workspaces: workspaces.map((w) => ({
      id: w.id,
      name: w.name,
      handle: w.handle,
      role: w.role,
      mission: w.mission,
      budgetUsdMonth: w.budget_usd_month,
    })),
    spectator: false,
  };
}

function localOnly(ctx: Ctx): void {
  if (ctx.opts.authMode === 'sunforge') fail(403, 'disabled_in_sunforge_mode');
}

async function createUser(
  ctx: Ctx,
  u: { email: string; name: string; handle: string; password: string },
): Promise<UserRow> {
  if (ctx.db.prepare('SELECT 1 FROM users WHERE email = ?').get(u.email)) fail(409, 'email_in_use');
  if (ctx.db.prepare('SELECT 1 FROM users WHERE handle = ?').get(u.handle))
    fail(409, 'handle_in_use');
  const hash = await hashPassword(u.password);
  // Checked again after the slow hash, as another request may have taken the address meanwhile.
  if (ctx.db.prepare('SELECT 1 FROM users WHERE email = ?').get(u.email)) fail(409, 'email_in_use');
  if (ctx.db.prepare('SELECT 1 FROM users WHERE handle = ?').get(u.handle))
    fail(409, 'handle_in_use');
  const id = newId('u');
  ctx.db
    .prepare(
      'INSERT INTO users (id, email, name, handle, password_hash, created_at) VALUES (?, ?, ?, ?, ?, ?)',
    )
    .run(id, u.email, u.name, u.handle, hash, Date.now());
  return ctx.db.prepare('SELECT * FROM users WHERE id = ?').get(id) as UserRow;
}

export { createUser };

/** Tracks failed password checks per address so guessing is slowed down. */
const failures = new Map<string, { count: number; since: number }>();
function checkLoginRate(key: string): void {
  const f = failures.get(key);
  if (f && Date.now() - f.since < 60_000 && f.count >= 10) fail(429, 'rate_limited');
}
function noteLoginFailure(key: string): void {
  const f = failures.get(key);
  if (!f || Date.now() - f.since >= 60_000) failures.set(key, { count: 1, since: Date.now() });
  else f.count++;
}

async function checkPassword(ctx: Ctx, addr: string, pw: string): Promise<UserRow> {
  checkLoginRate(addr);
  const user = ctx.db.prepare('SELECT * FROM users WHERE email = ?').get(addr) as
    UserRow | undefined;
  const ok = user ? await verifyPassword(pw, user.password_hash) : false;
  if (!user || !ok) {
    noteLoginFailure(addr);
    return fail(401, 'invalid_credentials');
  }
  failures.delete(addr);
  return user;
}

function startSession(
  ctx: Ctx,
  reply: FastifyReply,
  user: UserRow,
  workspaceId: string | null,
): string {
  const token = createSession(ctx, user.id, workspaceId ?? user.last_workspace_id);
  setSessionCookie(reply, token);
  return token;
}

/**
 * How a sign-in hands over its session: "cookie" (the default, for the browser) sets the session
 * cookie; "token" answers the token instead, which the desktop shell keeps in the OS credential
 * store (its webview's cookie jar does not outlive the process).
 */
function sessionModeOf(b: Record<string, unknown>): 'token' | 'cookie' {
  const mode = b.session ?? 'cookie';
  return mode === 'token' || mode === 'cookie' ? mode : fail(400, 'validation');
}

function maskEmail(addr: string): string {
  const [local = '', domain = ''] = addr.split('@');
  return `${local.slice(0, 1)}***@${domain}`;
}

interface InviteRow {
  id: string;
  workspace_id: string;
  email: string;
  role: 'admin' | 'member' | 'guest';
  created_at: number;
  expires_at: number;
  last_sent_at: number;
  accepted_at: number | null;
  revoked_at: number | null;
}

function inviteByToken(ctx: Ctx, token: unknown): InviteRow {
  if (typeof token !== 'string' || !token) return fail(400, 'validation');
  const row = ctx.db
    .prepare('SELECT * FROM invites WHERE token_hash = ? AND revoked_at IS NULL')
    .get(sha256(token)) as InviteRow | undefined;
  if (!row) return fail(404, 'not_found');
  if (row.accepted_at !== null) return fail(409, 'already_accepted');
  if (row.expires_at <= Date.now()) return fail(410, 'invite_expired');
  return row;
}

function joinWorkspace(ctx: Ctx, user: UserRow, invite: InviteRow): void {
  ctx.db.transaction(() => {
    if (!memberOfUser(ctx, invite.workspace_id, user.id))
      addMember(ctx, invite.workspace_id, user, invite.role);
    ctx.db.prepare('UPDATE invites SET accepted_at = ? WHERE id = ?').run(Date.now(), invite.id);
    ctx.db
      .prepare('UPDATE users SET last_workspace_id = ? WHERE id = ?')
      .run(invite.workspace_id, user.id);
  })();
}

function userCode(): string {
  const alphabet = 'BCDFGHJKLMNPQRSTVWXZ23456789';
  const bytes = newSecret(16);
  let out = '';
  for (let i = 0; out.length < 8; i++) out += alphabet[bytes.charCodeAt(i) % alphabet.length];
  return `${out.slice(0, 4)}-${out.slice(4)}`;
}

interface DeviceRow {
  device_code_hash: string;
  user_code: string;
  proof_hash: string | null;
  status: 'pending' | 'approved' | 'denied' | 'consumed';
  user_id: string | null;
  workspace_id: string | null;
  interval_sec: number;
  expires_at: number;
  last_poll_at: number | null;
}

export function registerAuth(app: FastifyInstance, ctx: Ctx): void {
  const { db, opts } = ctx;

  app.get('/api/auth/config', async () => ({
    mode: opts.authMode,
    sunforgeLogin: opts.authMode === 'local' && opts.sunforgeLogin,
    memberPolicy: opts.memberPolicy,
  }));

  app.get('/api/auth/registration-open', async () => ({
    open: opts.authMode === 'local' && opts.registrationOpen,
  }));

  app.get('/api/me', async (req) => meRecord(ctx, req));

  app.post('/api/auth/login', async (req, reply) => {
    localOnly(ctx);
    const b = requiredBody(req.body);
    const addr = email(b);
    const pw = typeof b.password === 'string' && b.password ? b.password : fail(400, 'validation');
    const tokenMode = sessionModeOf(b) === 'token';
    const user = await checkPassword(ctx, addr, pw);
    if (tokenMode) {
      return { ok: true, sessionToken: createSession(ctx, user.id, user.last_workspace_id) };
    }
    startSession(ctx, reply, user, null);
    return { ok: true };
  });

  app.post('/api/auth/logout', async (req, reply) => {
    const auth = optionalAuth(ctx, req);
    if (auth) {
      db.prepare('DELETE FROM sessions WHERE token_hash = ?').run(auth.sessionHash);
      ctx.hub.closeSession(auth.sessionHash);
    }
    reply.clearCookie(SESSION_COOKIE, { path: '/' });
    return reply.code(204).send();
  });

  app.post('/api/auth/signup', async (req, reply) => {
    localOnly(ctx);
    if (!opts.registrationOpen) fail(403, 'registration_closed');
    const b = requiredBody(req.body);
    const input = {
      email: email(b),
      password: password(b, 'password'),
      name: str(b, 'name', { max: 100 }),
      handle: handle(b),
      workspaceName: str(b, 'workspaceName', { max: 100 }),
    };
    const tokenMode = sessionModeOf(b) === 'token';
    const user = await createUser(ctx, input);
    const { workspaceId, member } = createWorkspace(ctx, user, input.workspaceName);
    const created = { userId: user.id, workspaceId, memberId: member.id };
    if (tokenMode) return { ...created, sessionToken: createSession(ctx, user.id, workspaceId) };
    startSession(ctx, reply, user, workspaceId);
    return created;
  });

  // ---- short-lived credentials ----------------------------------------------------------------

  const prune = (m: Map<string, { expiresAt: number }>) => {
    if (m.size < 1000) return;
    const now = Date.now();
    for (const [k, v] of m) if (v.expiresAt <= now) m.delete(k);
  };

  app.post('/api/auth/file-token', async (req) => {
    const auth = requireAuth(ctx, req);
    prune(ctx.fileTokens);
    const token = newSecret(24);
    ctx.fileTokens.set(sha256(token), {
      userId: auth.user.id,
      expiresAt: Date.now() + FILE_TOKEN_SEC * 1000,
    });
    return { token, expiresInSec: FILE_TOKEN_SEC };
  });

  app.post('/api/auth/ws-ticket', async (req) => {
    const auth = requireAuth(ctx, req);
    prune(ctx.tickets);
    const ticket = newSecret(24);
    ctx.tickets.set(sha256(ticket), {
      sessionHash: auth.sessionHash,
      expiresAt: Date.now() + TICKET_SEC * 1000,
    });
    return { ticket, expiresInSec: TICKET_SEC };
  });

  // ---- device login ---------------------------------------------------------------------------

  app.post('/api/auth/device/start', async (req) => {
    const deviceCode = newSecret(32);
    let code = userCode();
    while (db.prepare('SELECT 1 FROM device_logins WHERE user_code = ?').get(code))
      code = userCode();
    const now = Date.now();
    db.prepare(
      'INSERT INTO device_logins (device_code_hash, user_code, interval_sec, created_at, expires_at) VALUES (?, ?, ?, ?, ?)',
    ).run(
      sha256(deviceCode),
      code,
      opts.deviceIntervalSec,
      now,
      now + opts.deviceExpiresInSec * 1000,
    );
    return {
      deviceCode,
      userCode: code,
      verifyUrl: `${requestOrigin(req)}/device-login?code=${encodeURIComponent(code)}`,
      expiresInSec: opts.deviceExpiresInSec,
      intervalSec: opts.deviceIntervalSec,
    };
  });

  app.post('/api/auth/device/poll', async (req, reply) => {
    const b = requiredBody(req.body);
    const deviceCode = str(b, 'deviceCode', { max: 200 });
    const proof = optStr(b, 'proof', { max: 200 });
    const session = b.session;
    if (session !== 'token' && session !== 'cookie') return fail(400, 'validation');
    const row = db
      .prepare('SELECT * FROM device_logins WHERE device_code_hash = ?')
      .get(sha256(deviceCode)) as DeviceRow | undefined;
    if (!row || row.status === 'consumed') return { status: 'not_found' };
    const now = Date.now();
    if (row.expires_at <= now) return { status: 'expired' };
    // A poll that carries a proof was woken by the login link, so it may come early.
    const early =
      row.last_poll_at !== null && now - row.last_poll_at < row.interval_sec * 1000 - 250;
    db.prepare('UPDATE device_logins SET last_poll_at = ? WHERE device_code_hash = ?').run(
      now,
      row.device_code_hash,
    );
    if (early && proof === undefined) return fail(429, 'rate_limited');
    if (proof !== undefined && row.proof_hash !== null && sha256(proof) !== row.proof_hash) {
      return fail(400, 'invalid_proof');
    }
    if (row.status === 'denied') return { status: 'denied' };
    if (row.status !== 'approved' || !row.user_id) return { status: 'pending' };
    db.prepare("UPDATE device_logins SET status = 'consumed' WHERE device_code_hash = ?").run(
      row.device_code_hash,
    );
    const token = createSession(ctx, row.user_id, row.workspace_id);
    if (session === 'cookie') {
      setSessionCookie(reply, token);
      return { status: 'approved', workspaceId: row.workspace_id };
    }
    return { status: 'approved', sessionToken: token, workspaceId: row.workspace_id };
  });

  // The approval page stands in for the account platform's: a signed-in person approves or denies.
  app.get('/device-login', async (req, reply) => {
    const q = req.query as { code?: string; return?: string; error?: string };
    const code = typeof q.code === 'string' ? q.code.toUpperCase() : '';
    const auth = optionalAuth(ctx, req);
    const row = db.prepare('SELECT * FROM device_logins WHERE user_code = ?').get(code) as
      DeviceRow | undefined;
    const ret = q.return === 'parlette' ? 'parlette' : '';
    let inner: string;
    if (!row || row.expires_at <= Date.now() || row.status !== 'pending') {
      inner = '<p role="alert">This code is unknown, expired or already used.</p>';
    } else if (!auth) {
      inner = `<p>Sign in to approve code <strong>${esc(code)}</strong>.</p>
${q.error ? '<p role="alert">Wrong email or password.</p>' : ''}
<form method="post" action="/device-login/sign-in">
<input type="hidden" name="code" value="${esc(code)}"><input type="hidden" name="return" value="${ret}">
<label>Email <input name="email" type="email" required></label>
<label>Password <input name="password" type="password" required></label>
<button type="submit">Sign in</button></form>`;
    } else {
      inner = `<p>Signed in as <strong>${esc(auth.user.email)}</strong>.</p>
<p>Approve the sign-in with code <strong data-testid="user-code">${esc(code)}</strong>?</p>
<form method="post" action="/device-login/decide">
<input type="hidden" name="code" value="${esc(code)}"><input type="hidden" name="return" value="${ret}">
<button type="submit" name="decision" value="approve">Approve</button>
<button type="submit" name="decision" value="deny">Deny</button></form>`;
    }
    return reply
      .type('text/html; charset=utf-8')
      .header('cache-control', 'no-store')
      .send(page(inner));
  });

  app.post('/device-login/sign-in', async (req, reply) => {
    const b = objectBody(req.body);
    const code = typeof b.code === 'string' ? b.code : '';
    const ret = b.return === 'parlette' ? '&return=parlette' : '';
    const back = `/device-login?code=${encodeURIComponent(code)}${ret}`;
    if (typeof b.email !== 'string' || typeof b.password !== 'string')
      return reply.redirect(`${back}&error=1`, 303);
    try {
      const user = await checkPassword(ctx, b.email.trim().toLowerCase(), b.password);
      startSession(ctx, reply, user, null);
    } catch {
      return reply.redirect(`${back}&error=1`, 303);
    }
    return reply.redirect(back, 303);
  });

  app.post('/device-login/decide', async (req, reply) => {
    const auth = requireAuth(ctx, req);
    const b = objectBody(req.body);
    const code = typeof b.code === 'string' ? b.code.toUpperCase() : '';
    const row = db.prepare('SELECT * FROM device_logins WHERE user_code = ?').get(code) as
      DeviceRow | undefined;
    if (!row || row.status !== 'pending' || row.expires_at <= Date.now()) {
      return reply
        .type('text/html; charset=utf-8')
        .code(404)
        .send(page('<p role="alert">This code is no longer valid.</p>'));
    }
    if (b.decision !== 'approve') {
      db.prepare("UPDATE device_logins SET status = 'denied' WHERE device_code_hash = ?").run(
        row.device_code_hash,
      );
      return reply
        .type('text/html; charset=utf-8')
        .send(page('<p>Sign-in denied. You can close this window.</p>'));
    }
    const proof = newSecret(32);
    db.prepare(
      "UPDATE device_logins SET status = 'approved', user_id = ?, workspace_id = ?, proof_hash = ? WHERE device_code_hash = ?",
    ).run(auth.user.id, auth.workspaceId, sha256(proof), row.device_code_hash);
    const link = `parlette://login/${code}/${proof}`;
    if (b.return === 'parlette') return reply.redirect(link, 303);
    return reply
      .type('text/html; charset=utf-8')
      .send(
        page(
          `<p>Approved. You can return to Parlette.</p><p><a href="${esc(link)}">Open Parlette</a></p>`,
        ),
      );
  });

  // ---- invitations ----------------------------------------------------------------------------

  app.get<{ Params: { token: string } }>('/api/invite/:token', async (req) => {
    const inv = inviteByToken(ctx, req.params.token);
    const w = db
      .prepare('SELECT name, handle FROM workspaces WHERE id = ?')
      .get(inv.workspace_id) as {
      name: string;
      handle: string;
    };
    const auth = optionalAuth(ctx, req);
    return {
      emailHint: maskEmail(inv.email),
      workspace: { name: w.name, handle: w.handle },
      ...(auth
        ? {
            viewer: {
              email: auth.user.email,
              alreadyMember: memberOfUser(ctx, inv.workspace_id, auth.user.id) !== null,
              emailMatches: auth.user.email === inv.email,
            },
          }
        : {}),
    };
  });

  app.post('/api/auth/accept-invite', async (req, reply) => {
    localOnly(ctx);
    const b = requiredBody(req.body);
    const inv = inviteByToken(ctx, b.token);
    const addr = email(b);
    if (addr !== inv.email) return fail(403, 'invite_email_mismatch');
    const user = await createUser(ctx, {
      email: addr,
      name: str(b, 'name', { max: 100 }),
      handle: handle(b),
      password: password(b, 'password'),
    });
    joinWorkspace(ctx, user, inviteByToken(ctx, b.token));
    startSession(ctx, reply, user, inv.workspace_id);
    return { workspaceId: inv.workspace_id };
  });

  app.post('/api/auth/accept-invite-as-self', async (req) => {
    const auth = requireAuth(ctx, req);
    const b = requiredBody(req.body);
    const inv = inviteByToken(ctx, b.token);
    if (auth.user.email !== inv.email) return fail(403, 'invite_email_mismatch');
    joinWorkspace(ctx, auth.user, inv);
    db.prepare('UPDATE sessions SET workspace_id = ? WHERE token_hash = ?').run(
      inv.workspace_id,
      auth.sessionHash,
    );
    return { workspaceId: inv.workspace_id };
  });

  app.post('/api/auth/invite', async (req) => {
    const auth = requireMember(ctx, req);
    requireNotGuest(auth);
    requireAdmin(auth);
    const b = requiredBody(req.body);
    const addr = email(b);
    const existing = db.prepare('SELECT id FROM users WHERE email = ?').get(addr) as
      { id: string } | undefined;
    if (existing && memberOfUser(ctx, auth.workspaceId, existing.id))
      return fail(409, 'already_member');
    const token = newSecret(24);
    const now = Date.now();
    db.prepare(
      'INSERT INTO invites (id, workspace_id, email, token_hash, created_by, created_at, expires_at, last_sent_at) VALUES (?, ?, ?, ?, ?, ?, ?, ?)',
    ).run(
      newId('inv'),
      auth.workspaceId,
      addr,
      sha256(token),
      auth.member.id,
      now,
      now + INVITE_DAYS * 86_400_000,
      now,
    );
    // No mail is sent by this server: the admin shares the link.
    return { inviteUrl: `${requestOrigin(req)}/invite/${token}`, emailSent: false };
  });

  app.get('/api/auth/invites', async (req) => {
    const auth = requireMember(ctx, req);
    requireAdmin(auth);
    const rows = db
      .prepare(
        'SELECT id, email, created_at, expires_at FROM invites WHERE workspace_id = ? AND accepted_at IS NULL AND revoked_at IS NULL ORDER BY created_at DESC',
      )
      .all(auth.workspaceId) as {
      id: string;
      email: string;
      created_at: number;
      expires_at: number;
    }[];
    const invites: PendingInvite[] = rows.map((r) => ({
      id: r.id,
      email: r.email,
      createdAt: iso(r.created_at)!,
      expiresAt: iso(r.expires_at)!,
    }));
    return { invites };
  });

  const pendingInvite = (workspaceId: string, id: string): InviteRow =>
    (db
      .prepare(
        'SELECT * FROM invites WHERE id = ? AND workspace_id = ? AND accepted_at IS NULL AND revoked_at IS NULL',
      )
      .get(id, workspaceId) as InviteRow | undefined) ?? fail(404, 'not_found');

  app.post<{ Params: { id: string } }>('/api/auth/invites/:id/resend', async (req) => {
    const auth = requireMember(ctx, req);
    requireAdmin(auth);
    const inv = pendingInvite(auth.workspaceId, req.params.id);
    const now = Date.now();
    if (now - inv.last_sent_at < RESEND_WAIT_MS) return fail(429, 'resend_too_soon');
    // Only the token's hash is kept, so sending again issues a fresh link (the old one stops working).
    const token = newSecret(24);
    db.prepare(
      'UPDATE invites SET token_hash = ?, last_sent_at = ?, expires_at = ? WHERE id = ?',
    ).run(sha256(token), now, now + INVITE_DAYS * 86_400_000, inv.id);
    return { emailSent: false, inviteUrl: `${requestOrigin(req)}/invite/${token}` };
  });

  app.delete<{ Params: { id: string } }>('/api/auth/invites/:id', async (req, reply) => {
    const auth = requireMember(ctx, req);
    requireAdmin(auth);
    const inv = pendingInvite(auth.workspaceId, req.params.id);
    db.prepare('UPDATE invites SET revoked_at = ? WHERE id = ?').run(Date.now(), inv.id);
    return reply.code(204).send();
  });

  // ---- account --------------------------------------------------------------------------------

  app.post('/api/auth/change-password', async (req, reply) => {
    localOnly(ctx);
    const auth = requireAuth(ctx, req);
    const b = requiredBody(req.body);
    const current =
      typeof b.currentPassword === 'string' ? b.currentPassword : fail(400, 'validation');
    const next = password(b, 'newPassword');
    if (!(await verifyPassword(current, auth.user.password_hash)))
      return fail(400, 'wrong_password');
    db.prepare('UPDATE users SET password_hash = ? WHERE id = ?').run(
      await hashPassword(next),
      auth.user.id,
    );
    // Other sessions end with the old password; this one stays.
    db.prepare('DELETE FROM sessions WHERE user_id = ? AND token_hash <> ?').run(
      auth.user.id,
      auth.sessionHash,
    );
    return reply.code(204).send();
  });

  app.patch('/api/users/me', async (req, reply) => {
    const auth = requireAuth(ctx, req);
    const b = requiredBody(req.body);
    const name = optStr(b, 'name', { max: 100 });
    const newHandle = b.handle === undefined ? undefined : handle(b);
    const newEmail = b.email === undefined ? undefined : email(b);
    if (
      newHandle &&
      newHandle !== auth.user.handle &&
      db.prepare('SELECT 1 FROM users WHERE handle = ?').get(newHandle)
    ) {
      return fail(409, 'handle_in_use');
    }
    if (
      newEmail &&
      newEmail !== auth.user.email &&
      db.prepare('SELECT 1 FROM users WHERE email = ?').get(newEmail)
    ) {
      return fail(409, 'email_in_use');
    }
    db.transaction(() => {
      if (name !== undefined) {
        db.prepare('UPDATE users SET name = ? WHERE id = ?').run(name, auth.user.id);
        db.prepare("UPDATE members SET name = ? WHERE user_id = ? AND kind = 'user'").run(
          name,
          auth.user.id,
        );
      }
      if (newHandle !== undefined) {
        db.prepare('UPDATE users SET handle = ? WHERE id = ?').run(newHandle, auth.user.id);
        db.prepare("UPDATE members SET handle = ? WHERE user_id = ? AND kind = 'user'").run(
          newHandle,
          auth.user.id,
        );
      }
      if (newEmail !== undefined)
        db.prepare('UPDATE users SET email = ? WHERE id = ?').run(newEmail, auth.user.id);
    })();
    return reply.code(204).send();
  });
}

function esc(s: string): string {
  return s.replace(/[&<>"']/g, (c) => `&#${c.charCodeAt(0)};`);
}

function page(inner: string): string {
  return `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>Approve sign-in · Parlette</title>
<meta name="viewport" content="width=device-width, initial-scale=1">
<style>body{font:16px system-ui,sans-serif;max-width:28rem;margin:4rem auto;padding:0 1rem}label{display:block;margin:.5rem 0}button{margin:.5rem .5rem 0 0}</style>
</head><body><h1>Parlette sign-in</h1>${inner}</body></html>`;
}
