import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import http from 'node:http';
import { Client, Live, addPerson, signUp, startServer, type Ev, type Running } from './helpers.ts';

let srv: Running;
beforeAll(async () => {
  srv = await startServer({ faults: true, frames: 'mixed', pingIntervalMs: 300 });
});
afterAll(() => srv.close());

const ticketFor = async (c: Client) => (await c.post('/auth/ws-ticket')).body.ticket as string;
const openWith = async (c: Client, extra = '') =>
  Live.open(srv.base, `?ticket=${await ticketFor(c)}${extra}`);
const generalOf = async (c: Client) =>
  (await c.get('/conversations')).body.conversations[0].id as string;
const cursorNum = (c: string) => Number(c.split('-')[1]);

describe('live connection', () => {
  it('says hello with resume support, streams events with cursors, and pings', async () => {
    const a = await signUp(srv.base);
    const general = await generalOf(a.c);
    const live = await openWith(a.c);
    const hello = await live.waitFor((e) => e.type === 'hello');
    expect(hello).toMatchObject({
      memberId: a.memberId,
      subscribedConversations: [general],
      rt: { v: 1, resume: true, workspaceId: a.workspaceId },
    });
    expect(live.events[0]!.type).toBe('hello');
    await a.c.post(`/conversations/${general}/messages`, { bodyMd: 'live!' });
    const ev = await live.waitFor((e) => e.type === 'message.new');
    expect(ev.conversationId).toBe(general);
    expect(ev._c).toMatch(/^\d+-\d+$/);
    expect(ev.message).toMatchObject({ bodyMd: 'live!', memberId: a.memberId, seq: 1 });
    await live.waitFor((e) => e.type === 'ping');
    live.close();
  });

  it('accepts a ticket once and closes with 4401 for a bad ticket or no session', async () => {
    const a = await signUp(srv.base);
    const ticket = await ticketFor(a.c);
    const first = await Live.open(srv.base, `?ticket=${ticket}`);
    await first.waitFor((e) => e.type === 'hello');
    first.close();
    const reused = await Live.open(srv.base, `?ticket=${ticket}`);
    expect(await reused.waitClose()).toBe(4401);
    const none = await Live.open(srv.base);
    expect(await none.waitClose()).toBe(4401);
    // A cookie session authenticates the upgrade without a ticket.
    const byCookie = await Live.open(srv.base, '', { cookie: a.c.cookie! });
    await byCookie.waitFor((e) => e.type === 'hello');
    const foreign = await Live.open(srv.base, '', {
      cookie: a.c.cookie!,
      origin: 'https://evil.example',
    });
    expect(await foreign.waitClose()).toBe(4401);
    // Signing out ends that session's live connections.
    await a.c.post('/auth/logout');
    expect(await byCookie.waitClose()).toBe(4401);
  });

  it('delivers conversation events only to its members, and honours subscribe', async () => {
    const a = await signUp(srv.base);
    const b = await addPerson(a.c, srv.base);
    const z = await signUp(srv.base);
    const dm = (await a.c.post('/conversations', { kind: 'dm', memberIds: [a.memberId] })).body.id;
    const lb = await openWith(b.c);
    const lz = await openWith(z.c);
    await lb.waitFor((e) => e.type === 'hello');
    lb.send({ type: 'subscribe', conversationId: dm });
    await a.c.post(`/conversations/${dm}/messages`, { bodyMd: 'private note' });
    const general = await generalOf(a.c);
    await a.c.post(`/conversations/${general}/messages`, { bodyMd: 'public' });
    await lb.waitFor((e) => e.type === 'message.new' && e.message.bodyMd === 'public');
    expect(
      lb.events.some((e) => e.type === 'message.new' && e.message.bodyMd === 'private note'),
    ).toBe(false);
    expect(lz.events.some((e) => e.type === 'message.new')).toBe(false);
    lb.close();
    lz.close();
  });

  it('raises the event types of reading, typing, reactions, edits, pins and deletion', async () => {
    const a = await signUp(srv.base);
    const b = await addPerson(a.c, srv.base);
    const general = await generalOf(a.c);
    const live = await openWith(a.c);
    await live.waitFor((e) => e.type === 'hello');
    const m = (
      await b.c.post(`/conversations/${general}/messages`, { bodyMd: `ping @${a.handle}` })
    ).body.message;
    await b.c.post(`/conversations/${general}/typing`);
    await b.c.post(`/messages/${m.id}/reactions`, { emoji: '🎉' });
    await b.c.patch(`/messages/${m.id}`, { bodyMd: 'edited' });
    await b.c.post(`/messages/${m.id}/pin`, {});
    await a.c.post(`/conversations/${general}/read`);
    await a.c.post(`/messages/${m.id}/unread-from`, {});
    await b.c.del(`/messages/${m.id}`);
    const want: [string, (e: Ev) => boolean][] = [
      ['message.new', (e) => e.message.mentions.includes(a.memberId)],
      ['notification.new', (e) => e.notification.kind === 'mention'],
      ['typing', (e) => e.memberId === b.memberId && e._c === undefined],
      ['reaction.toggled', (e) => e.emoji === '🎉' && e.added === true],
      ['message.edited', (e) => e.bodyMd === 'edited' && typeof e.editedAt === 'string'],
      ['message.pinned', (e) => e.memberId === b.memberId && typeof e.pinnedAt === 'string'],
      ['conversation.read', (e) => e.unread === false && typeof e.lastReadAt === 'string'],
      ['conversation.read', (e) => e.unread === true],
      ['message.deleted', (e) => e.messageId === m.id],
      ['presence.update', (e) => e.status === 'online'],
    ];
    for (const [type, test] of want) await live.waitFor((e) => e.type === type && test(e));
    const cursors = live.events.filter((e) => e._c).map((e) => cursorNum(e._c!));
    expect(cursors).toEqual([...cursors].sort((x, y) => x - y));
    live.close();
  });
});

describe('resume', () => {
  it('replays what was missed, then resume.ok, without duplicates across the reconnect', async () => {
    const a = await signUp(srv.base);
    const general = await generalOf(a.c);
    const first = await openWith(a.c);
    await first.waitFor((e) => e.type === 'hello');
    await a.c.post(`/conversations/${general}/messages`, { bodyMd: 'one' });
    const seen = await first.waitFor((e) => e.type === 'message.new');
    first.close();
    await first.waitClose();
    for (const body of ['two', 'three'])
      await a.c.post(`/conversations/${general}/messages`, { bodyMd: body });

    const second = await openWith(a.c, `&cursor=${encodeURIComponent(seen._c!)}`);
    const ok = await second.waitFor((e) => e.type === 'resume.ok');
    const types = second.events.map((e) => e.type);
    expect(types[0]).toBe('hello');
    const replayed = second.events.filter((e) => e.type === 'message.new');
    expect(replayed.map((e) => e.message.bodyMd)).toEqual(['two', 'three']);
    expect(ok.replayed).toBe(2);
    expect(ok.cursor).toBe(replayed[1]!._c);
    expect(types.indexOf('resume.ok')).toBeGreaterThan(types.lastIndexOf('message.new'));
    await a.c.post(`/conversations/${general}/messages`, { bodyMd: 'four' });
    await second.waitFor((e) => e.type === 'message.new' && e.message.bodyMd === 'four');
    const bodies = second.events
      .filter((e) => e.type === 'message.new')
      .map((e) => e.message.bodyMd);
    expect(bodies).toEqual(['two', 'three', 'four']);
    second.close();
  });

  it('answers resume.resync for an aged-out or foreign cursor', async () => {
    const a = await signUp(srv.base);
    const general = await generalOf(a.c);
    await a.c.post(`/conversations/${general}/messages`, { bodyMd: 'x' });
    const live = await openWith(a.c);
    const hello = await live.waitFor((e) => e.type === 'hello');
    live.close();
    const old = hello.rt.cursor as string;
    expect((await fetch(`${srv.base}/__test/faults/age-out`, { method: 'POST' })).status).toBe(200);
    await a.c.post(`/conversations/${general}/messages`, { bodyMd: 'y' });
    const aged = await openWith(a.c, `&cursor=${old}`);
    expect(await aged.waitFor((e) => e.type === 'resume.resync')).toMatchObject({
      reason: 'aged_out',
      cursor: expect.any(String),
    });
    expect(aged.events.some((e) => e.type === 'message.new')).toBe(false);
    aged.close();
    const foreign = await openWith(a.c, '&cursor=1-999999');
    expect(await foreign.waitFor((e) => e.type === 'resume.resync')).toMatchObject({
      reason: 'unknown_cursor',
    });
    foreign.close();
  });

  it('keeps the event log across a restart on the same data', async () => {
    const dir = srv.dataDir + '-restart';
    const one = await startServer({}, dir);
    const a = await signUp(one.base);
    const general = await generalOf(a.c);
    await a.c.post(`/conversations/${general}/messages`, { bodyMd: 'before' });
    const l1 = await Live.open(one.base, '', { cookie: a.c.cookie! });
    const cursor = (await l1.waitFor((e) => e.type === 'hello')).rt.cursor;
    await a.c.post(`/conversations/${general}/messages`, { bodyMd: 'missed' });
    await one.close();
    const two = await startServer({}, dir);
    try {
      const l2 = await Live.open(two.base, `?cursor=${cursor}`, { cookie: a.c.cookie! });
      const ok = await l2.waitFor((e) => e.type === 'resume.ok');
      expect(ok.replayed).toBe(1);
      expect(l2.events.find((e) => e.type === 'message.new')!.message.bodyMd).toBe('missed');
      l2.close();
    } finally {
      await two.close();
    }
  });
});

describe('faults', () => {
  it('drops every connection, refuses the next ones, and holds events while paused', async () => {
    const a = await signUp(srv.base);
    const general = await generalOf(a.c);
    const live = await openWith(a.c);
    await live.waitFor((e) => e.type === 'hello');
    await fetch(`${srv.base}/__test/faults/drop`, { method: 'POST' });
    expect(await live.waitClose()).toBe(1006);
    await fetch(`${srv.base}/__test/faults/refuse`, {
      method: 'POST',
      headers: { 'content-type': 'application/json' },
      body: '{"count":1}',
    });
    await expect(openWith(a.c)).rejects.toThrow(/503/);
    const back = await openWith(a.c);
    await back.waitFor((e) => e.type === 'hello');
    await fetch(`${srv.base}/__test/faults/pause`, { method: 'POST' });
    await a.c.post(`/conversations/${general}/messages`, { bodyMd: 'held' });
    await new Promise((r) => setTimeout(r, 100));
    expect(back.events.some((e) => e.type === 'message.new')).toBe(false);
    await fetch(`${srv.base}/__test/faults/resume`, { method: 'POST' });
    await back.waitFor((e) => e.type === 'message.new' && e.message.bodyMd === 'held');
    back.close();
  });

  it('offers no fault controls without the start option', async () => {
    const plain = await startServer();
    try {
      expect((await fetch(`${plain.base}/__test/faults/drop`, { method: 'POST' })).status).toBe(
        404,
      );
    } finally {
      await plain.close();
    }
  });
});

describe('binary frames', () => {
  it('encodes the frequent types with the schema and the rest as body 99', async () => {
    const bin = await startServer({ frames: 'binary' });
    try {
      const a = await signUp(bin.base);
      const b = await addPerson(a.c, bin.base);
      const general = await generalOf(a.c);
      const live = await Live.open(bin.base, '', { cookie: a.c.cookie! });
      const hello = await live.waitFor((e) => e.type === 'hello');
      expect(hello).toMatchObject({
        memberId: a.memberId,
        rt: { v: 1, resume: true, workspaceId: a.workspaceId },
      });
      const root = (await a.c.post(`/conversations/${general}/messages`, { bodyMd: 'root' })).body
        .message;
      const sent = (
        await b.c.post(`/conversations/${general}/messages`, {
          bodyMd: `hi @${a.handle}`,
          parentId: root.id,
        })
      ).body.message;
      await b.c.post(`/messages/${sent.id}/reactions`, { emoji: '✅' });
      const ev = await live.waitFor((e) => e.type === 'message.new' && e.message.id === sent.id);
      // Decoded back with protobufjs, the body matches what the HTTP reply said.
      expect(ev.message).toMatchObject({
        id: sent.id,
        conversationId: general,
        memberId: b.memberId,
        parentId: root.id,
        bodyMd: sent.bodyMd,
        mentions: [a.memberId],
        seq: sent.seq,
        ts: sent.ts,
      });
      expect(JSON.parse(ev.message.attachmentsJson)).toEqual([]);
      const rx = await live.waitFor((e) => e.type === 'reaction.toggled');
      expect(rx).toMatchObject({
        memberId: b.memberId,
        emoji: '✅',
        added: true,
        _c: expect.stringMatching(/^\d+-\d+$/),
      });
      const note = await live.waitFor((e) => e.type === 'notification.new');
      expect(note.notification.kind).toBe('mention');
      expect(live.binaryFrames).toBe(live.events.length);
      live.close();
    } finally {
      await bin.close();
    }
  });
});

describe('server-sent events', () => {
  it('streams hello and events as JSON, and refuses without a session', async () => {
    const a = await signUp(srv.base);
    const general = await generalOf(a.c);
    const unauth = await fetch(`${srv.base}/events/stream`);
    expect(unauth.status).toBe(401);
    await unauth.body?.cancel();
    const ticket = await ticketFor(a.c);
    const events: Ev[] = [];
    const done = new Promise<void>((resolve, reject) => {
      const req = http.get(
        `${srv.base}/events/stream?ticket=${ticket}`,
        { headers: { accept: 'text/event-stream' } },
        (res) => {
          expect(res.headers['content-type']).toContain('text/event-stream');
          let buf = '';
          res.on('data', (chunk) => {
            buf += String(chunk);
            let i;
            while ((i = buf.indexOf('\n\n')) >= 0) {
              const block = buf.slice(0, i);
              buf = buf.slice(i + 2);
              const data = block
                .split('\n')
                .filter((l) => l.startsWith('data: '))
                .map((l) => l.slice(6))
                .join('\n');
              if (data) events.push(JSON.parse(data) as Ev);
              if (events.some((e) => e.type === 'hello') && events.length === 1) {
                void a.c.post(`/conversations/${general}/messages`, { bodyMd: 'over sse' });
              }
              if (events.some((e) => e.type === 'message.new')) {
                req.destroy();
                resolve();
              }
            }
          });
        },
      );
      req.on('error', (e) =>
        e.message.includes('aborted') || e.message.includes('socket hang up')
          ? resolve()
          : reject(e),
      );
    });
    await done;
    expect(events[0]).toMatchObject({
      type: 'hello',
      memberId: a.memberId,
      subscribedConversations: [general],
    });
    expect(events.find((e) => e.type === 'message.new')).toMatchObject({
      message: { bodyMd: 'over sse' },
      _c: expect.any(String),
    });
  });
});

describe('agents', () => {
  async function withAgent(s: Running) {
    const a = await signUp(s.base);
    const general = await generalOf(a.c);
    const install = {
      name: 'Robo',
      handle: 'robo',
      title: 'Helper',
      brief: 'Answers questions.',
      provider: 'anthropic',
      apiKey: 'sk-test-0123456789',
      heartbeatIntervalSec: 180,
      channelIds: [general],
      apiKeyLabel: 'Robo (anthropic)',
    };
    const r = await a.c.post('/agents/install-hermes', install);
    expect(r.status).toBe(200);
    expect((await a.c.post('/agents/install-hermes', install)).body).toEqual({
      error: 'hermes_home_exists',
    });
    expect(
      (
        await a.c.post('/agents/install-openclaw', {
          ...install,
          handle: 'robo2',
          provider: 'nous',
        })
      ).body,
    ).toEqual({
      error: 'unsupported_openclaw_provider',
    });
    expect(
      (
        await a.c.post('/agents/install-hermes', {
          ...install,
          handle: 'robo3',
          provider: 'custom:freeapi',
        })
      ).body,
    ).toEqual({
      error: 'freeapi_base_url_required',
    });
    return {
      a,
      general,
      agentMemberId: r.body.memberId as string,
      agentId: r.body.agentId as string,
    };
  }

  it('starts a run on a mention, answers, and finishes', async () => {
    const { a, general, agentMemberId, agentId } = await withAgent(srv);
    const live = await openWith(a.c);
    await live.waitFor((e) => e.type === 'hello');
    await a.c.post(`/conversations/${general}/messages`, { bodyMd: '@robo what is left?' });
    const started = await live.waitFor((e) => e.type === 'agent.run.started');
    expect(started).toMatchObject({
      conversationId: general,
      agentId,
      agentName: 'Robo',
      agentHandle: 'robo',
      trigger: 'mention',
    });
    const answer = await live.waitFor(
      (e) => e.type === 'message.new' && e.message.memberId === agentMemberId,
    );
    expect(answer.message.mentions).toEqual([a.memberId]);
    const finished = await live.waitFor((e) => e.type === 'agent.run.finished');
    expect(finished).toMatchObject({ runId: started.runId, status: 'ok' });
    const agents = (await a.c.get('/agents')).body.agents;
    expect(agents).toEqual([
      expect.objectContaining({
        id: agentId,
        memberId: agentMemberId,
        handle: 'robo',
        status: 'idle',
      }),
    ]);
    const detail = (await a.c.get(`/agents/${agentId}`)).body;
    expect(detail.recentRuns[0]).toMatchObject({
      id: started.runId,
      status: 'ok',
      trigger: 'mention',
    });
    live.close();
  });

  it('fails runs with error texts when told to', async () => {
    const failing = await startServer({ agentFail: 'provider exploded', agentDelayMs: 10 });
    try {
      const { a, general, agentMemberId } = await withAgent(failing);
      const dm = (await a.c.post('/conversations', { kind: 'dm', memberIds: [agentMemberId] })).body
        .id;
      const live = await Live.open(failing.base, '', { cookie: a.c.cookie! });
      await live.waitFor((e) => e.type === 'hello');
      await a.c.post(`/conversations/${dm}/messages`, { bodyMd: 'hello there' });
      const started = await live.waitFor((e) => e.type === 'agent.run.started');
      expect(started.trigger).toBe('dm');
      const finished = await live.waitFor((e) => e.type === 'agent.run.finished');
      expect(finished).toMatchObject({ status: 'failed', errors: ['provider exploded'] });
      const msgs = (await a.c.get(`/conversations/${dm}/messages`)).body.messages;
      expect(msgs).toHaveLength(1);
      expect(general).toBeTruthy();
      live.close();
    } finally {
      await failing.close();
    }
  });
});
