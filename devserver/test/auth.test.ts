import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { Client, addPerson, signUp, startServer, type Running } from './helpers.ts';

let srv: Running;
beforeAll(async () => {
  srv = await startServer({ deviceIntervalSec: 1, seed: 'demo', demoPassword: 'demo-pass-123' });
});
afterAll(() => srv.close());

describe('sessions', () => {
  it('signs up, reads /me, signs out and answers 401 afterwards', async () => {
    const c = new Client(srv.base);
    expect((await c.get('/me')).status).toBe(401);
    const r = await c.request('POST', '/auth/signup', {
      email: 'New.Person@Example.test',
      password: 'longenough',
      name: 'New Person',
      handle: 'New.Person',
      workspaceName: 'Acme Team',
    });
    expect(r.status).toBe(200);
    const cookie = r.headers.getSetCookie()[0]!;
    expect(cookie).toMatch(/HttpOnly/i);
    expect(cookie).toMatch(/SameSite=Lax/i);
    const me = await c.get('/me');
    expect(me.body.user).toMatchObject({
      email: 'new.person@example.test',
      handle: 'new.person',
      name: 'New Person',
    });
    expect(me.body.workspaces).toEqual([
      expect.objectContaining({ id: me.body.workspaceId, name: 'Acme Team', role: 'admin' }),
    ]);
    const convs = await c.get('/conversations');
    expect(convs.body.conversations.map((x: { name: string }) => x.name)).toEqual(['general']);
    expect((await c.post('/auth/logout')).status).toBe(204);
    expect((await c.get('/me')).status).toBe(401);
  });

  it('signs in with the seeded demo account and refuses a wrong password', async () => {
    const c = new Client(srv.base);
    const bad = await c.post('/auth/login', {
      email: 'demo@parlette.local',
      password: 'nope-nope',
    });
    expect(bad).toMatchObject({ status: 401, body: { error: 'invalid_credentials' } });
    const ok = await c.post('/auth/login', {
      email: 'DEMO@parlette.local',
      password: 'demo-pass-123',
    });
    expect(ok.status).toBe(200);
    const me = await c.get('/me');
    expect(me.body.workspaces[0]).toMatchObject({ name: 'Demo Team', role: 'admin' });
  });

  it.each([
    ['sign-in', '/auth/login', () => ({ email: 'demo@parlette.local', password: 'demo-pass-123' })],
    [
      'sign-up',
      '/auth/signup',
      () => ({
        email: `tok${Date.now()}@example.test`,
        password: 'longenough',
        name: 'Token Person',
        handle: `tok${Date.now()}`,
        workspaceName: 'Token Team',
      }),
    ],
  ])('answers a bearer token instead of a cookie for a %s in token mode', async (_n, p, body) => {
    const c = new Client(srv.base);
    const input = body();
    const r = await c.request('POST', p, { ...input, session: 'token' });
    expect(r.status).toBe(200);
    expect(r.headers.getSetCookie()).toEqual([]);
    expect(typeof r.body.sessionToken).toBe('string');
    expect((await c.get('/me')).status).toBe(401);
    c.token = r.body.sessionToken;
    expect((await c.get('/me')).body.user.email).toBe(input.email);
    // An unknown mode is refused, and nothing is created by it.
    const bad = await new Client(srv.base).post(p, { ...body(), session: 'jar' });
    expect(bad).toMatchObject({ status: 400, body: { error: 'validation' } });
  });

  it('rejects taken e-mail addresses and handles', async () => {
    const a = await signUp(srv.base);
    const c = new Client(srv.base);
    const base = { password: 'longenough', name: 'X', workspaceName: 'W' };
    expect(
      (await c.post('/auth/signup', { ...base, email: a.email, handle: 'freshhandle' })).body,
    ).toEqual({
      error: 'email_in_use',
    });
    expect(
      (await c.post('/auth/signup', { ...base, email: 'fresh@example.test', handle: a.handle }))
        .body,
    ).toEqual({
      error: 'handle_in_use',
    });
    expect(
      (await c.post('/auth/signup', { ...base, email: 'fresh@example.test', handle: 'A!' })).body,
    ).toEqual({
      error: 'invalid_handle',
    });
  });

  it.each([
    ['not JSON at all', '/auth/login', '{"email":'],
    ['a list instead of an object', '/auth/login', '[1,2]'],
    ['a missing password', '/auth/login', JSON.stringify({ email: 'a@b.test' })],
    [
      'a password of 7 characters',
      '/auth/signup',
      JSON.stringify({
        email: 'q@b.test',
        password: '1234567',
        name: 'n',
        handle: 'hh',
        workspaceName: 'w',
      }),
    ],
    [
      'an e-mail of the wrong type',
      '/auth/signup',
      JSON.stringify({
        email: 5,
        password: '12345678',
        name: 'n',
        handle: 'hh',
        workspaceName: 'w',
      }),
    ],
    [
      'a number as device code',
      '/auth/device/poll',
      JSON.stringify({ deviceCode: 5, session: 'token' }),
    ],
    [
      'an unknown session kind',
      '/auth/device/poll',
      JSON.stringify({ deviceCode: 'x', session: 'both' }),
    ],
  ])('answers validation for %s', async (_name, path, raw) => {
    const c = new Client(srv.base);
    const r = await c.request('POST', path, raw, { 'content-type': 'application/json' });
    expect(r).toMatchObject({ status: 400, body: { error: 'validation' } });
  });

  it('allows the app origin with credentials and refuses cookie writes from unknown pages', async () => {
    const pre = await fetch(`${srv.base}/api/me`, {
      method: 'OPTIONS',
      headers: {
        origin: 'parlette-app://localhost',
        'access-control-request-method': 'POST',
        'access-control-request-headers': 'authorization,content-type',
      },
    });
    expect(pre.headers.get('access-control-allow-origin')).toBe('parlette-app://localhost');
    expect(pre.headers.get('access-control-allow-credentials')).toBe('true');
    const evil = await fetch(`${srv.base}/api/me`, { headers: { origin: 'https://evil.example' } });
    expect(evil.headers.get('access-control-allow-origin')).toBeNull();

    const a = await signUp(srv.base);
    const forged = await a.c.request(
      'POST',
      '/workspaces',
      { name: 'x' },
      { origin: 'https://evil.example' },
    );
    expect(forged).toMatchObject({ status: 403, body: { error: 'bad_origin' } });
  });

  it('gives one-use WebSocket tickets and file tokens only to a session', async () => {
    const anon = new Client(srv.base);
    expect((await anon.post('/auth/ws-ticket')).status).toBe(401);
    expect((await anon.post('/auth/file-token')).status).toBe(401);
    const a = await signUp(srv.base);
    const t = await a.c.post('/auth/ws-ticket');
    expect(t.body).toEqual({ ticket: expect.any(String), expiresInSec: expect.any(Number) });
    const f = await a.c.post('/auth/file-token');
    expect(f.body.expiresInSec).toBeGreaterThan(0);
  });

  it('reports the auth configuration and registration state', async () => {
    const c = new Client(srv.base);
    expect((await c.get('/auth/config')).body).toEqual({
      mode: 'local',
      sunforgeLogin: true,
      memberPolicy: 'moderated',
    });
    expect((await c.get('/auth/registration-open')).body).toEqual({ open: true });
    const sf = await startServer({ authMode: 'sunforge' });
    try {
      const s = new Client(sf.base);
      expect((await s.get('/auth/config')).body).toMatchObject({
        mode: 'sunforge',
        sunforgeLogin: false,
      });
      expect((await s.get('/auth/registration-open')).body).toEqual({ open: false });
      expect(
        (await s.post('/auth/login', { email: 'a@b.test', password: '12345678' })).body,
      ).toEqual({
        error: 'disabled_in_sunforge_mode',
      });
    } finally {
      await sf.close();
    }
  });
});

/** Drives the local approval page the way a person in a browser would. */
async function approve(
  base: string,
  userCode: string,
  who: { email: string },
  decision: 'approve' | 'deny',
  ret = '',
) {
  const form = (o: Record<string, string>) => ({
    method: 'POST',
    headers: { 'content-type': 'application/x-www-form-urlencoded', origin: base },
    body: new URLSearchParams(o).toString(),
    redirect: 'manual' as const,
  });
  const signIn = await fetch(
    `${base}/device-login/sign-in`,
    form({ code: userCode, email: who.email, password: 'correct horse', return: ret }),
  );
  expect(signIn.status).toBe(303);
  const cookie = signIn.headers.getSetCookie()[0]!.split(';')[0]!;
  const pageRes = await fetch(`${base}/device-login?code=${userCode}`, { headers: { cookie } });
  expect(await pageRes.text()).toContain(userCode);
  const r = await fetch(`${base}/device-login/decide`, {
    ...form({ code: userCode, decision, return: ret }),
    headers: { ...form({}).headers, cookie },
  });
  return r;
}

describe('device login', () => {
  it('waits, limits the poll rate, and hands a token over once approved', async () => {
    const person = await signUp(srv.base);
    const app = new Client(srv.base);
    const start = await app.post('/auth/device/start');
    expect(start.body).toMatchObject({
      userCode: expect.stringMatching(/^[A-Z0-9-]{4,32}$/),
      intervalSec: 1,
    });
    expect(start.body.verifyUrl).toBe(`${srv.base}/device-login?code=${start.body.userCode}`);
    const poll = (extra = {}) =>
      app.post('/auth/device/poll', {
        deviceCode: start.body.deviceCode,
        session: 'token',
        ...extra,
      });
    expect((await poll()).body).toEqual({ status: 'pending' });
    expect(await poll()).toMatchObject({ status: 429, body: { error: 'rate_limited' } });

    const decided = await approve(srv.base, start.body.userCode, person, 'approve', 'parlette');
    expect(decided.status).toBe(303);
    const link = decided.headers.get('location')!;
    expect(link).toMatch(
      new RegExp(`^parlette://login/${start.body.userCode}/[A-Za-z0-9_-]{32,128}$`),
    );
    const proof = link.split('/').pop()!;

    expect(await poll({ proof: 'x'.repeat(43) })).toMatchObject({
      status: 400,
      body: { error: 'invalid_proof' },
    });
    const ok = await poll({ proof });
    expect(ok.body).toMatchObject({
      status: 'approved',
      sessionToken: expect.any(String),
      workspaceId: person.workspaceId,
    });
    const shell = new Client(srv.base);
    shell.token = ok.body.sessionToken;
    expect((await shell.get('/me')).body.user.email).toBe(person.email);
    await new Promise((r) => setTimeout(r, 1000));
    expect((await poll()).body).toEqual({ status: 'not_found' });
  });

  it('answers denied after a denial and not_found for an unknown code', async () => {
    const person = await signUp(srv.base);
    const app = new Client(srv.base);
    const start = await app.post('/auth/device/start');
    expect((await approve(srv.base, start.body.userCode, person, 'deny')).status).toBe(200);
    const r = await app.post('/auth/device/poll', {
      deviceCode: start.body.deviceCode,
      session: 'cookie',
    });
    expect(r.body).toEqual({ status: 'denied' });
    const unknown = await app.post('/auth/device/poll', { deviceCode: 'nope', session: 'cookie' });
    expect(unknown.body).toEqual({ status: 'not_found' });
  });

  it('answers expired once the code has run out', async () => {
    const short = await startServer({ deviceExpiresInSec: 0 });
    try {
      const app = new Client(short.base);
      const start = await app.post('/auth/device/start');
      const r = await app.post('/auth/device/poll', {
        deviceCode: start.body.deviceCode,
        session: 'token',
      });
      expect(r.body).toEqual({ status: 'expired' });
    } finally {
      await short.close();
    }
  });
});

describe('invitations, account and workspaces', () => {
  it('previews, refuses the wrong address, accepts once, and lists pending ones', async () => {
    const admin = await signUp(srv.base);
    const inv = await admin.c.post('/auth/invite', { email: 'Invitee@Example.test' });
    expect(inv.body).toEqual({ inviteUrl: expect.stringContaining('/invite/'), emailSent: false });
    const token = inv.body.inviteUrl.split('/invite/')[1];
    const anon = new Client(srv.base);
    const preview = await anon.get(`/invite/${token}`);
    expect(preview.body).toEqual({
      emailHint: 'i***@example.test',
      workspace: { name: expect.any(String), handle: expect.any(String) },
    });
    const viewer = await admin.c.get(`/invite/${token}`);
    expect(viewer.body.viewer).toEqual({
      email: admin.email,
      alreadyMember: true,
      emailMatches: false,
    });
    expect((await admin.c.get('/auth/invites')).body.invites).toEqual([
      expect.objectContaining({
        email: 'invitee@example.test',
        createdAt: expect.any(String),
        expiresAt: expect.any(String),
      }),
    ]);
    expect((await admin.c.post('/auth/accept-invite-as-self', { token })).body).toEqual({
      error: 'invite_email_mismatch',
    });

    const body = {
      token,
      email: 'invitee@example.test',
      name: 'Invitee',
      handle: `inv${Date.now()}`,
      password: 'longenough',
    };
    expect(
      (await anon.post('/auth/accept-invite', { ...body, email: 'other@example.test' })).body,
    ).toEqual({
      error: 'invite_email_mismatch',
    });
    expect((await anon.post('/auth/accept-invite', body)).status).toBe(200);
    const me = await anon.get('/me');
    expect(me.body.workspaceId).toBe(admin.workspaceId);
    expect(me.body.workspaces[0].role).toBe('member');
    expect((await new Client(srv.base).get(`/invite/${token}`)).body).toEqual({
      error: 'already_accepted',
    });
    expect((await admin.c.get('/auth/invites')).body.invites).toEqual([]);
    // A member who is not an admin cannot invite.
    expect((await anon.post('/auth/invite', { email: 'x@example.test' })).body).toEqual({
      error: 'admin_only',
    });
  });

  it('resends not too soon and revokes', async () => {
    const admin = await signUp(srv.base);
    await admin.c.post('/auth/invite', { email: 'r@example.test' });
    const [invite] = (await admin.c.get('/auth/invites')).body.invites;
    expect((await admin.c.post(`/auth/invites/${invite.id}/resend`)).body).toEqual({
      error: 'resend_too_soon',
    });
    expect((await admin.c.del(`/auth/invites/${invite.id}`)).status).toBe(204);
    expect((await admin.c.get('/auth/invites')).body.invites).toEqual([]);
    const other = await signUp(srv.base);
    expect((await other.c.del(`/auth/invites/${invite.id}`)).status).toBe(404);
  });

  it('changes the password only with the current one, and the profile basics', async () => {
    const a = await signUp(srv.base);
    expect(
      (
        await a.c.post('/auth/change-password', {
          currentPassword: 'wrong-one',
          newPassword: 'another-pass',
        })
      ).body,
    ).toEqual({
      error: 'wrong_password',
    });
    expect(
      (
        await a.c.post('/auth/change-password', {
          currentPassword: 'correct horse',
          newPassword: 'another-pass',
        })
      ).status,
    ).toBe(204);
    const again = new Client(srv.base);
    expect(
      (await again.post('/auth/login', { email: a.email, password: 'another-pass' })).status,
    ).toBe(200);

    const b = await signUp(srv.base);
    expect((await a.c.patch('/users/me', { handle: b.handle })).body).toEqual({
      error: 'handle_in_use',
    });
    expect(
      (await a.c.patch('/users/me', { name: 'Renamed', handle: '@renamed' + Date.now() })).status,
    ).toBe(204);
    const me = (await a.c.get('/me')).body;
    expect(me.user.name).toBe('Renamed');
    const members = (await a.c.get('/members')).body.humans;
    expect(members[0]).toMatchObject({ name: 'Renamed', handle: me.user.handle });
  });

  it('creates and switches workspaces, never into one the user is not in', async () => {
    const a = await signUp(srv.base);
    const first = a.workspaceId;
    const created = await a.c.post('/workspaces', { name: 'Side Project' });
    expect(created.status).toBe(200);
    let me = (await a.c.get('/me')).body;
    expect(me.workspaces).toHaveLength(2);
    expect(me.workspaceId).toBe(created.body.id);
    expect((await a.c.post(`/workspaces/${first}/switch`)).status).toBe(204);
    me = (await a.c.get('/me')).body;
    expect(me.workspaceId).toBe(first);
    const b = await signUp(srv.base);
    expect((await a.c.post(`/workspaces/${b.workspaceId}/switch`)).body).toEqual({
      error: 'not_a_member',
    });
    const joined = await addPerson(b.c, srv.base);
    expect((await joined.c.get('/me')).body.workspaceId).toBe(b.workspaceId);
  });
});
