import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import http from 'node:http';
import type { AddressInfo } from 'node:net';
import { Client, addPerson, signUp, startServer, type Running } from './helpers.ts';

let srv: Running;
let images: http.Server;
let imageBase: string;
beforeAll(async () => {
  images = http.createServer((req, res) => {
    if (req.url === '/pic.png') {
      res.writeHead(200, { 'content-type': 'image/png' });
      res.end(Buffer.from('89504e470d0a1a0a', 'hex'));
    } else if (req.url === '/hop') {
      res.writeHead(302, { location: 'http://localhost:1/elsewhere.png' });
      res.end();
    } else {
      res.writeHead(200, { 'content-type': 'text/html' });
      res.end('<p>not an image</p>');
    }
  });
  await new Promise<void>((r) => images.listen(0, '127.0.0.1', r));
  imageBase = `http://127.0.0.1:${(images.address() as AddressInfo).port}`;
  srv = await startServer({ storageQuotaBytes: 3000, imageProxyAllow: ['127.0.0.1'] });
});
afterAll(async () => {
  await srv.close();
  await new Promise((r) => images.close(r));
});

async function channel(c: Client, name = `ch${Math.random().toString(36).slice(2, 8)}`) {
  const r = await c.post('/conversations', { kind: 'channel', name });
  expect(r.status).toBe(200);
  return r.body.id as string;
}

const send = (c: Client, conv: string, bodyMd: string, extra: object = {}) =>
  c.post(`/conversations/${conv}/messages`, { bodyMd, ...extra });

describe('messages', () => {
  it('pages newest first by seq with beforeSeq, before and the 50 limit', async () => {
    const a = await signUp(srv.base);
    const conv = await channel(a.c);
    for (let i = 1; i <= 55; i++) await send(a.c, conv, `message ${i}`);
    const first = await a.c.get(`/conversations/${conv}/messages?limit=50`);
    expect(first.body.hasMore).toBe(true);
    expect(first.body.messages).toHaveLength(50);
    const seqs = first.body.messages.map((m: { seq: number }) => m.seq);
    expect(seqs).toEqual([...seqs].sort((x, y) => x - y));
    expect(seqs[49]).toBe(55);
    expect(first.body.messages[49].bodyMd).toBe('message 55');

    const older = await a.c.get(`/conversations/${conv}/messages?limit=50&beforeSeq=${seqs[0]}`);
    expect(older.body).toMatchObject({ hasMore: false });
    expect(older.body.messages.map((m: { seq: number }) => m.seq)).toEqual([1, 2, 3, 4, 5]);
    const viaCursor = await a.c.get(
      `/conversations/${conv}/messages?cursor=${first.body.nextCursor}`,
    );
    expect(viaCursor.body.messages).toHaveLength(5);

    // Exactly one page's worth leaves nothing older.
    const exact = await a.c.get(`/conversations/${conv}/messages?limit=50&beforeSeq=51`);
    expect(exact.body).toMatchObject({ hasMore: false });
    expect(exact.body.messages).toHaveLength(50);
    // A limit above 50 is held to 50.
    expect((await a.c.get(`/conversations/${conv}/messages?limit=500`)).body.messages).toHaveLength(
      50,
    );
    const byTime = await a.c.get(
      `/conversations/${conv}/messages?before=${encodeURIComponent(first.body.messages[1].ts)}&limit=3`,
    );
    expect(
      byTime.body.messages.every((m: { ts: string }) => m.ts < first.body.messages[1].ts),
    ).toBe(true);

    for (const bad of [
      'limit=0',
      'limit=abc',
      'beforeSeq=-1',
      'beforeSeq=1.5',
      'before=yesterday',
    ]) {
      expect((await a.c.get(`/conversations/${conv}/messages?${bad}`)).body).toEqual({
        error: 'validation',
      });
    }
  });

  it('keeps thread replies out of the timeline and counts them on the root', async () => {
    const a = await signUp(srv.base);
    const conv = await channel(a.c);
    const root = (await send(a.c, conv, 'root')).body.message;
    await send(a.c, conv, 'reply 1', { parentId: root.id });
    await send(a.c, conv, 'reply 2', { parentId: root.id });
    const top = await a.c.get(`/conversations/${conv}/messages`);
    expect(top.body.messages.map((m: { bodyMd: string }) => m.bodyMd)).toEqual(['root']);
    expect(top.body.messages[0].replyCount).toBe(2);
    const thread = await a.c.get(`/conversations/${conv}/messages?parent_id=${root.id}&limit=50`);
    expect(
      thread.body.messages.map((m: { bodyMd: string; parentId: string }) => [m.bodyMd, m.parentId]),
    ).toEqual([
      ['reply 1', root.id],
      ['reply 2', root.id],
    ]);
    // Each thread counts on its own, and replies leave the top-level numbering gapless.
    expect(thread.body.messages.map((m: { seq: number }) => m.seq)).toEqual([1, 2]);
    const after = (await send(a.c, conv, 'after')).body.message;
    expect(after.seq).toBe(root.seq + 1);
    const reply = thread.body.messages[0];
    expect((await send(a.c, conv, 'nested', { parentId: reply.id })).status).toBe(404);
  });

  it('edits, reacts, pins and deletes with the author and moderator rules', async () => {
    const a = await signUp(srv.base);
    const b = await addPerson(a.c, srv.base);
    const general = (await a.c.get('/conversations')).body.conversations[0].id;
    const mine = (await send(b.c, general, 'from b')).body.message;
    expect((await a.c.patch(`/messages/${mine.id}`, { bodyMd: 'hijack' })).body).toEqual({
      error: 'unauthorized',
    });
    expect((await b.c.patch(`/messages/${mine.id}`, { bodyMd: 'edited' })).status).toBe(204);
    expect((await a.c.post(`/messages/${mine.id}/reactions`, { emoji: '👍' })).body).toEqual({
      added: true,
    });
    expect((await b.c.post(`/messages/${mine.id}/reactions`, { emoji: '👍' })).body).toEqual({
      added: true,
    });
    expect((await a.c.post(`/messages/${mine.id}/reactions`, { emoji: '👍' })).body).toEqual({
      added: false,
    });
    expect((await a.c.post(`/messages/${mine.id}/pin`, {})).body).toEqual({ pinned: true });
    const pins = (await a.c.get(`/conversations/${general}/pins`)).body.pins;
    expect(pins).toEqual([
      expect.objectContaining({
        id: mine.id,
        bodyMd: 'edited',
        pinnedBy: a.memberId,
        editedAt: expect.any(String),
      }),
    ]);
    expect(pins[0].reactions).toEqual([{ emoji: '👍', memberId: b.memberId }]);

    const ofA = (await send(a.c, general, 'from a')).body.message;
    expect((await b.c.del(`/messages/${ofA.id}`)).body).toEqual({ error: 'unauthorized' });
    // An admin moderates under the "moderated" policy.
    expect((await a.c.del(`/messages/${mine.id}`)).status).toBe(204);
    expect((await a.c.get(`/conversations/${general}/pins`)).body.pins).toEqual([]);
    const left = (await a.c.get(`/conversations/${general}/messages`)).body.messages;
    // The deleted message stays in its place, emptied and marked, so the numbering keeps no holes.
    expect(
      left.map((m: { id: string; deletedAt?: string }) => [m.id, Boolean(m.deletedAt)]),
    ).toEqual([
      [mine.id, true],
      [ofA.id, false],
    ]);
    expect(left[0].bodyMd).toBe('');
  });

  it('takes the sender from the session, never from the request', async () => {
    const a = await signUp(srv.base);
    const b = await addPerson(a.c, srv.base);
    const general = (await a.c.get('/conversations')).body.conversations[0].id;
    const r = await send(b.c, general, 'who am i', { memberId: a.memberId });
    expect(r.body.message.memberId).toBe(b.memberId);
  });

  it.each([
    ['an empty body', { bodyMd: '   ' }],
    ['a body that is not text', { bodyMd: 42 }],
    ['attachments that are not a list', { bodyMd: 'x', attachments: 'nope' }],
    [
      'an attachment never uploaded',
      { bodyMd: 'x', attachments: [{ key: 'f_forged', name: 'a', url: '/etc/passwd' }] },
    ],
  ])('refuses %s as validation', async (_n, body) => {
    const a = await signUp(srv.base);
    const general = (await a.c.get('/conversations')).body.conversations[0].id;
    expect((await a.c.post(`/conversations/${general}/messages`, body)).body).toEqual({
      error: 'validation',
    });
  });
});

describe('conversations and unread state', () => {
  it('counts unread top-level messages of others and mentions, until read', async () => {
    const a = await signUp(srv.base);
    const b = await addPerson(a.c, srv.base);
    const conv = await channel(a.c);
    const root = (await send(a.c, conv, 'hello')).body.message;
    await send(a.c, conv, `hey @${b.handle}, look`);
    await send(a.c, conv, 'in a thread', { parentId: root.id });
    await send(b.c, conv, 'my own message');
    const find = async (c: Client) =>
      (await c.get('/conversations')).body.conversations.find((x: { id: string }) => x.id === conv);
    expect(await find(b.c)).toMatchObject({
      unreadCount: 2,
      unreadMentions: 1,
      kind: 'channel',
      muted: false,
    });
    expect(await find(a.c)).toMatchObject({ unreadCount: 1, unreadMentions: 0 });
    expect((await b.c.post(`/conversations/${conv}/read`)).status).toBe(204);
    expect(await find(b.c)).toMatchObject({ unreadCount: 0, unreadMentions: 0 });
    const unread = await b.c.post(`/messages/${root.id}/unread-from`, {});
    expect(unread.body).toEqual({ conversationId: conv });
    expect(await find(b.c)).toMatchObject({ unreadCount: 2, unreadMentions: 1 });
    // The mention also lands in the notification inbox, which can be marked read by conversation.
    const inbox = (await b.c.get('/notifications?limit=30')).body;
    expect(inbox.notifications[0]).toMatchObject({
      kind: 'mention',
      conversationId: conv,
      link: `/c/${conv}`,
      readAt: null,
    });
    expect(
      (await b.c.post('/notifications/read-by-conversation', { conversationId: conv })).status,
    ).toBe(204);
    expect((await b.c.get('/notifications')).body.notifications[0].readAt).not.toBeNull();
  });

  it('creates one direct conversation per pair, including with oneself', async () => {
    const a = await signUp(srv.base);
    const b = await addPerson(a.c, srv.base);
    const one = await a.c.post('/conversations', { kind: 'dm', memberIds: [b.memberId] });
    const two = await b.c.post('/conversations', { kind: 'dm', memberIds: [a.memberId] });
    expect(one.body.id).toBe(two.body.id);
    expect(one.body.conversation.memberIds.sort()).toEqual([a.memberId, b.memberId].sort());
    const self = await a.c.post('/conversations', { kind: 'dm', memberIds: [a.memberId] });
    expect(self.body.conversation.memberIds).toEqual([a.memberId]);
    await send(a.c, one.body.id, 'psst');
    const inbox = (await b.c.get('/notifications')).body.notifications;
    expect(inbox[0]).toMatchObject({ kind: 'dm', conversationId: one.body.id });
  });

  it('mutes, renames, archives, manages members and deletes channels with the right roles', async () => {
    const a = await signUp(srv.base);
    const b = await addPerson(a.c, srv.base);
    const conv = await channel(a.c, 'team-room');
    expect((await b.c.post(`/conversations/${conv}/mute`, { muted: true })).status).toBe(204);
    expect((await b.c.get(`/conversations/${conv}`)).body.conversation.muted).toBe(true);
    expect((await a.c.get(`/conversations/${conv}`)).body.conversation.muted).toBe(false);
    expect((await b.c.post(`/conversations/${conv}/mute`, { muted: 'yes' })).body).toEqual({
      error: 'validation',
    });

    expect((await b.c.patch(`/conversations/${conv}`, { name: 'mine', topic: '' })).body).toEqual({
      error: 'unauthorized',
    });
    expect(
      (await a.c.patch(`/conversations/${conv}`, { name: 'Team Room', topic: 'Talk here' })).status,
    ).toBe(204);
    const detail = (await a.c.get(`/conversations/${conv}`)).body;
    expect(detail.conversation).toMatchObject({ name: 'Team Room', topic: 'Talk here' });
    expect(detail.members).toEqual(
      expect.arrayContaining([
        { memberId: a.memberId, role: 'admin' },
        { memberId: b.memberId, role: 'member' },
      ]),
    );

    expect((await a.c.post(`/conversations/${conv}/archive`)).status).toBe(204);
    expect((await send(b.c, conv, 'too late')).body).toEqual({ error: 'conversation_archived' });
    expect((await a.c.post(`/conversations/${conv}/unarchive`)).status).toBe(204);

    expect((await a.c.del(`/conversations/${conv}/members/${b.memberId}`)).status).toBe(204);
    expect((await b.c.get(`/conversations/${conv}`)).status).toBe(404);
    expect(
      (await a.c.post(`/conversations/${conv}/members`, { memberIds: [b.memberId] })).status,
    ).toBe(204);
    expect((await b.c.get(`/conversations/${conv}`)).status).toBe(200);
    expect((await a.c.del(`/conversations/${conv}`)).status).toBe(204);
    expect((await a.c.get(`/conversations/${conv}`)).status).toBe(404);
  });
});

describe('authorization', () => {
  it('keeps every workspace to itself', async () => {
    const a = await signUp(srv.base);
    const z = await signUp(srv.base);
    const conv = await channel(a.c);
    const msg = (await send(a.c, conv, 'secret plans')).body.message;
    const attempts: [string, () => Promise<{ status: number }>][] = [
      ['read', () => z.c.get(`/conversations/${conv}`)],
      ['list messages', () => z.c.get(`/conversations/${conv}/messages`)],
      ['post', () => send(z.c, conv, 'intrusion')],
      ['edit', () => z.c.patch(`/messages/${msg.id}`, { bodyMd: 'x' })],
      ['delete', () => z.c.del(`/messages/${msg.id}`)],
      ['react', () => z.c.post(`/messages/${msg.id}/reactions`, { emoji: '🔥' })],
      ['pin', () => z.c.post(`/messages/${msg.id}/pin`, {})],
      ['mark read', () => z.c.post(`/conversations/${conv}/read`)],
      ['archive', () => z.c.post(`/conversations/${conv}/archive`)],
      ['dm a stranger', () => z.c.post('/conversations', { kind: 'dm', memberIds: [a.memberId] })],
      ['block a stranger', () => z.c.post('/blocks', { memberId: a.memberId })],
      ['switch in', () => z.c.post(`/workspaces/${a.workspaceId}/switch`)],
    ];
    for (const [what, run] of attempts) {
      const r = await run();
      expect([403, 404], what).toContain(r.status);
    }
    expect((await z.c.get(`/search?q=secret`)).body.matches).toEqual([]);
    expect((await a.c.get(`/conversations/${conv}/messages`)).body.messages).toHaveLength(1);
  });

  it('lets a guest chat but not reshape the workspace', async () => {
    const a = await signUp(srv.base);
    const g = await addPerson(a.c, srv.base);
    srv.app.ctx.db.prepare("UPDATE members SET role = 'guest' WHERE id = ?").run(g.memberId);
    const general = (await a.c.get('/conversations')).body.conversations[0].id;
    expect((await send(g.c, general, 'hi, guest here')).status).toBe(200);
    expect((await g.c.post('/conversations', { kind: 'channel', name: 'guests' })).body).toEqual({
      error: 'guest_read_only',
    });
    expect((await g.c.post(`/conversations/${general}/archive`)).body).toEqual({
      error: 'guest_read_only',
    });
    const msg = (await send(a.c, general, 'pin me')).body.message;
    expect((await g.c.post(`/messages/${msg.id}/pin`, {})).body).toEqual({
      error: 'guest_read_only',
    });
    expect((await g.c.post('/auth/invite', { email: 'x@example.test' })).body).toEqual({
      error: 'guest_read_only',
    });
  });

  it('answers 401 without a session everywhere', async () => {
    const anon = new Client(srv.base);
    for (const p of [
      '/me',
      '/conversations',
      '/members',
      '/search?q=ab',
      '/notifications',
      '/files',
      '/blocks',
      '/agents',
    ]) {
      expect((await anon.get(p)).body, p).toEqual({ error: 'unauthenticated' });
    }
  });
});

describe('members, blocks and reports', () => {
  it('blocks and reports others, never oneself', async () => {
    const a = await signUp(srv.base);
    const b = await addPerson(a.c, srv.base);
    expect((await a.c.post('/blocks', { memberId: a.memberId })).body).toEqual({
      error: 'cannot_block_self',
    });
    expect((await a.c.post('/blocks', { memberId: b.memberId })).status).toBe(204);
    expect((await a.c.get('/blocks')).body.blocks).toEqual([
      { memberId: b.memberId, createdAt: expect.any(String) },
    ]);
    expect((await a.c.del(`/blocks/${b.memberId}`)).status).toBe(204);
    expect((await a.c.get('/blocks')).body.blocks).toEqual([]);

    expect(
      (await a.c.post(`/members/${a.memberId}/report`, { reason: 'spam', note: '' })).body,
    ).toEqual({ error: 'cannot_report_self' });
    expect(
      (await a.c.post(`/members/${b.memberId}/report`, { reason: 'bogus', note: '' })).body,
    ).toEqual({ error: 'invalid_report' });
    expect(
      (await a.c.post(`/members/${b.memberId}/report`, { reason: 'other', note: 'é'.repeat(501) }))
        .body,
    ).toEqual({ error: 'invalid_report' });
    expect(
      (await a.c.post(`/members/${b.memberId}/report`, { reason: 'other', note: 'é'.repeat(500) }))
        .status,
    ).toBe(204);
    const general = (await a.c.get('/conversations')).body.conversations[0].id;
    const m = (await send(b.c, general, 'buy now')).body.message;
    expect(
      (await a.c.post(`/messages/${m.id}/report`, { reason: 'spam', note: '  ' })).status,
    ).toBe(204);
    const members = (await a.c.get('/members')).body;
    expect(members.humans.map((h: { memberId: string }) => h.memberId).sort()).toEqual(
      [a.memberId, b.memberId].sort(),
    );
    expect(members.agents).toEqual([]);
  });
});

describe('search', () => {
  it('finds words and prefixes with FTS5, and survives query syntax', async () => {
    const a = await signUp(srv.base);
    const conv = await channel(a.c, 'search-room');
    await send(a.c, conv, 'The quarterly roadmap is ready');
    await send(a.c, conv, 'Nothing to see here');
    const dm = (await a.c.post('/conversations', { kind: 'dm', memberIds: [a.memberId] })).body.id;
    await send(a.c, dm, 'roadmap notes to self');
    const r = await a.c.get('/search?q=roadm&limit=12');
    expect(r.body.matches).toHaveLength(2);
    const inChannel = r.body.matches.find(
      (m: { conversation: { kind: string } }) => m.conversation.kind === 'channel',
    );
    expect(inChannel).toMatchObject({
      bodyMd: 'The quarterly roadmap is ready',
      author: { handle: a.handle },
      conversation: { id: conv, kind: 'channel', name: 'search-room' },
    });
    const inDm = r.body.matches.find(
      (m: { conversation: { kind: string } }) => m.conversation.kind === 'dm',
    );
    expect(inDm.conversation).toEqual({ id: dm, kind: 'dm', otherMemberId: null });
    for (const q of ['"', 'roadmap AND', 'NEAR(', '*', 'a:b']) {
      expect((await a.c.get(`/search?q=${encodeURIComponent(q)}`)).status).toBe(200);
    }
    const msg = inChannel.id;
    await a.c.del(`/messages/${msg}`);
    expect((await a.c.get('/search?q=quarterly')).body.matches).toEqual([]);
  });
});

describe('files', () => {
  const upload = (c: Client, name: string, bytes: number, type = 'text/plain') => {
    const form = new FormData();
    form.append('file', new Blob([Buffer.alloc(bytes, 65)], { type }), name);
    return c.request('POST', '/uploads', form);
  };

  it('stores uploads, serves them by cookie or file token, and enforces the quota', async () => {
    const a = await signUp(srv.base);
    const z = await signUp(srv.base);
    const up = await upload(a.c, 'notes.txt', 1000);
    expect(up.body).toEqual({
      key: expect.any(String),
      name: 'notes.txt',
      contentType: 'text/plain',
      size: 1000,
      url: `/api/files/${up.body.key}`,
    });
    expect((await upload(a.c, 'big.bin', 2500)).body).toEqual({ error: 'storage_quota_exceeded' });
    expect((await upload(z.c, 'other-workspace.bin', 2500)).status).toBe(200);

    const general = (await a.c.get('/conversations')).body.conversations[0].id;
    const sent = await send(a.c, general, 'see file', { attachments: [{ ...up.body, size: 1 }] });
    expect(sent.body.message.attachmentsJson).toEqual([up.body]);

    const byCookie = await fetch(`${srv.base}${up.body.url}`, { headers: { cookie: a.c.cookie! } });
    expect(byCookie.status).toBe(200);
    expect(byCookie.headers.get('content-security-policy')).toContain('sandbox');
    expect((await byCookie.arrayBuffer()).byteLength).toBe(1000);
    expect((await fetch(`${srv.base}${up.body.url}`)).status).toBe(401);
    const ft = (await a.c.post('/auth/file-token')).body.token;
    expect((await fetch(`${srv.base}${up.body.url}?ft=${ft}`)).status).toBe(200);
    expect((await fetch(`${srv.base}${up.body.url}?ft=wrong`)).status).toBe(401);
    expect(
      (await fetch(`${srv.base}${up.body.url}`, { headers: { cookie: z.c.cookie! } })).status,
    ).toBe(404);

    const files = (await a.c.get('/files')).body.files;
    expect(files).toEqual([
      expect.objectContaining({
        key: up.body.key,
        exists: true,
        source: 'message',
        messageId: sent.body.message.id,
        conversationId: general,
        conversationKind: 'channel',
        author: expect.objectContaining({ handle: a.handle, kind: 'user' }),
      }),
    ]);
    expect(
      (
        await a.c.post('/files/delete', {
          key: up.body.key,
          source: 'message',
          id: sent.body.message.id,
        })
      ).status,
    ).toBe(204);
    expect((await a.c.get('/files')).body.files).toEqual([]);
    // The space is free again.
    expect((await upload(a.c, 'again.bin', 2500)).status).toBe(200);
  });

  it('proxies images only from allowed hosts', async () => {
    const a = await signUp(srv.base);
    const get = (url: string) => a.c.get(`/image-proxy?url=${encodeURIComponent(url)}`);
    const ok = await fetch(
      `${srv.base}/api/image-proxy?url=${encodeURIComponent(`${imageBase}/pic.png`)}`,
      {
        headers: { cookie: a.c.cookie! },
      },
    );
    expect(ok.status).toBe(200);
    expect(ok.headers.get('content-type')).toBe('image/png');
    expect((await get(`${imageBase}/page`)).body).toEqual({ error: 'not_an_image' });
    expect((await get(`${imageBase}/hop`)).body).toEqual({ error: 'host_not_allowed' });
    expect((await get('http://example.com/pic.png')).body).toEqual({ error: 'host_not_allowed' });
    expect((await get('file:///etc/passwd')).body).toEqual({ error: 'validation' });
  });
});

describe('telemetry', () => {
  it('stores crash and feature reports sent as text/plain', async () => {
    const t = await startServer({ telemetryReadback: true });
    try {
      const body = JSON.stringify({ errorType: 'error', name: 'TypeError', message: 'boom' });
      const r = await fetch(`${t.base}/api/telemetry/crash`, {
        method: 'POST',
        headers: { 'content-type': 'text/plain' },
        body,
      });
      expect(r.status).toBe(204);
      await fetch(`${t.base}/api/telemetry/feature`, {
        method: 'POST',
        headers: { 'content-type': 'text/plain' },
        body: '{"feature":"auth.login.clicked"}',
      });
      const bad = await fetch(`${t.base}/api/telemetry/crash`, {
        method: 'POST',
        headers: { 'content-type': 'text/plain' },
        body: 'not json',
      });
      expect(bad.status).toBe(400);
      const back = (await (await fetch(`${t.base}/__test/telemetry?kind=crash`)).json()) as {
        items: unknown[];
      };
      expect(back.items).toEqual([
        expect.objectContaining({
          kind: 'crash',
          contentType: 'text/plain',
          body: JSON.parse(body),
        }),
      ]);
      // Without the start option the read-back does not exist.
      expect((await fetch(`${srv.base}/__test/telemetry`)).status).toBe(404);
    } finally {
      await t.close();
    }
  });
});
