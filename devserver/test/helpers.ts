/* eslint-disable @typescript-eslint/no-explicit-any -- replies are read as loose JSON in tests */
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import type { FastifyInstance } from 'fastify';
import WebSocket from 'ws';
import { buildServer, type ServerOptions } from '../src/server.ts';
import { Frame } from '../src/events/frames.ts';

export interface Running {
  app: FastifyInstance;
  base: string;
  dataDir: string;
  close(): Promise<void>;
}

/** Starts the server in-process on a free port with its own data folder. */
export async function startServer(options: ServerOptions = {}, dataDir?: string): Promise<Running> {
  const dir = dataDir ?? mkdtempSync(path.join(os.tmpdir(), 'devserver-test-'));
  const app = await buildServer({
    webDist: '/nonexistent',
    agentDelayMs: 30,
    ...options,
    dataDir: dir,
  });
  const base = await app.listen({ host: '127.0.0.1', port: 0 });
  return {
    app,
    base,
    dataDir: dir,
    close: async () => {
      await app.close();
      if (!dataDir) rmSync(dir, { recursive: true, force: true });
    },
  };
}

export interface Reply<T = any> {
  status: number;
  body: T;
  headers: Headers;
}

/** A browser-like client: keeps the session cookie, or sends a bearer token when it has one. */
export class Client {
  cookie: string | null = null;
  token: string | null = null;
  constructor(readonly base: string) {}

  async request<T = any>(
    method: string,
    p: string,
    body?: unknown,
    headers: Record<string, string> = {},
  ): Promise<Reply<T>> {
    const h: Record<string, string> = { accept: 'application/json', ...headers };
    if (body !== undefined && typeof body !== 'string' && !(body instanceof FormData))
      h['content-type'] = 'application/json';
    if (this.cookie) h.cookie = this.cookie;
    if (this.token) h.authorization = `Bearer ${this.token}`;
    const res = await fetch(`${this.base}/api${p}`, {
      method,
      headers: h,
      body:
        body === undefined
          ? undefined
          : typeof body === 'string' || body instanceof FormData
            ? body
            : JSON.stringify(body),
      redirect: 'manual',
    });
    const set = res.headers.getSetCookie().find((c) => c.startsWith('parlette_session='));
    if (set) {
      const value = set.split(';')[0]!;
      this.cookie = value === 'parlette_session=' ? null : value;
    }
    const text = await res.text();
    let parsed: unknown = undefined;
    try {
      parsed = text ? JSON.parse(text) : undefined;
    } catch {
      parsed = text;
    }
    return { status: res.status, body: parsed as T, headers: res.headers };
  }
  get<T = any>(p: string) {
    return this.request<T>('GET', p);
  }
  post<T = any>(p: string, body?: unknown) {
    return this.request<T>('POST', p, body);
  }
  patch<T = any>(p: string, body?: unknown) {
    return this.request<T>('PATCH', p, body);
  }
  del<T = any>(p: string) {
    return this.request<T>('DELETE', p);
  }
}

let counter = 0;
/** Signs up a fresh account with its own workspace; answers the signed-in client and its ids. */
export async function signUp(base: string, name = 'user') {
  const n = `${name}${++counter}${Math.random().toString(36).slice(2, 6)}`;
  const c = new Client(base);
  const r = await c.post('/auth/signup', {
    email: `${n}@example.test`,
    password: 'correct horse',
    name: `Person ${n}`,
    handle: n,
    workspaceName: `Team ${n}`,
  });
  if (r.status !== 200) throw new Error(`signup failed: ${r.status} ${JSON.stringify(r.body)}`);
  const me = (await c.get('/me')).body;
  return {
    c,
    email: `${n}@example.test`,
    handle: n,
    memberId: me.memberId as string,
    workspaceId: me.workspaceId as string,
  };
}

/** Invites someone into `admin`'s workspace and has them accept; answers their client. */
export async function addPerson(admin: Client, base: string) {
  const n = `p${++counter}${Math.random().toString(36).slice(2, 6)}`;
  const inv = await admin.post('/auth/invite', { email: `${n}@example.test` });
  if (inv.status !== 200) throw new Error(`invite failed: ${JSON.stringify(inv.body)}`);
  const token = String(inv.body.inviteUrl).split('/invite/')[1]!;
  const c = new Client(base);
  const r = await c.post('/auth/accept-invite', {
    token,
    email: `${n}@example.test`,
    name: `Person ${n}`,
    handle: n,
    password: 'correct horse',
  });
  if (r.status !== 200) throw new Error(`accept failed: ${JSON.stringify(r.body)}`);
  const me = (await c.get('/me')).body;
  return { c, memberId: me.memberId as string, handle: n };
}

export type Ev = { type: string; _c?: string; [k: string]: any };

/** Decodes a binary frame with protobufjs into the event object a text frame would give. */
export function decodeBinary(buf: Buffer): Ev {
  const f = Frame.toObject(Frame.decode(buf), { longs: Number, defaults: true }) as Record<
    string,
    any
  >;
  const cursor = f.cursor ? { _c: f.cursor as string } : {};
  const body = (name: string) =>
    f[name] && Object.prototype.hasOwnProperty.call(Frame.decode(buf), name) ? f[name] : undefined;
  if (body('generic')) return { ...(JSON.parse(body('generic').json) as Ev), ...cursor };
  const names: [string, string][] = [
    ['hello', 'hello'],
    ['resumeOk', 'resume.ok'],
    ['resumeResync', 'resume.resync'],
    ['ping', 'ping'],
    ['messageNew', 'message.new'],
    ['messageEdited', 'message.edited'],
    ['messageDeleted', 'message.deleted'],
    ['reactionToggled', 'reaction.toggled'],
    ['typing', 'typing'],
    ['presenceUpdate', 'presence.update'],
    ['conversationRead', 'conversation.read'],
    ['agentRunStarted', 'agent.run.started'],
    ['agentRunFinished', 'agent.run.finished'],
  ];
  const presence = ['', 'online', 'away', 'busy', 'working', 'idle', 'offline'];
  for (const [field, type] of names) {
    if (!body(field)) continue;
    const ev: Ev = { type, ...body(field), ...cursor };
    if (type === 'presence.update') ev.status = presence[ev.status] ?? null;
    // Times travel as milliseconds; the client turns them into ISO text.
    const isoOf = (v: unknown) => (typeof v === 'number' ? new Date(v).toISOString() : null);
    if ('editedAt' in ev) ev.editedAt = isoOf(ev.editedAt);
    if (type === 'conversation.read') ev.lastReadAt = isoOf(ev.lastReadAt);
    if (ev.message) ev.message.ts = isoOf(ev.message.ts);
    return ev;
  }
  throw new Error('frame without a known body');
}

/** A live connection that records every event it receives, text or binary. */
export class Live {
  events: Ev[] = [];
  binaryFrames = 0;
  closeCode: number | null = null;
  private waiters: (() => void)[] = [];
  constructor(readonly ws: WebSocket) {
    ws.on('message', (data, isBinary) => {
      const ev = isBinary ? decodeBinary(data as Buffer) : (JSON.parse(String(data)) as Ev);
      if (isBinary) this.binaryFrames++;
      this.events.push(ev);
      this.waiters.forEach((w) => w());
    });
    ws.on('close', (code) => {
      this.closeCode = code;
      this.waiters.forEach((w) => w());
    });
  }

  static open(base: string, query = '', headers: Record<string, string> = {}): Promise<Live> {
    const ws = new WebSocket(`${base.replace(/^http/, 'ws')}/events${query}`, { headers });
    const live = new Live(ws);
    return new Promise((resolve, reject) => {
      ws.once('open', () => resolve(live));
      ws.once('unexpected-response', (_req, res) =>
        reject(new Error(`refused with ${res.statusCode}`)),
      );
      ws.once('error', reject);
    });
  }

  /** Waits until an event passes the test (looking at those already received too). */
  waitFor(test: (e: Ev) => boolean, timeoutMs = 3000): Promise<Ev> {
    return new Promise((resolve, reject) => {
      const check = () => {
        const e = this.events.find(test);
        if (e) {
          clearTimeout(timer);
          this.waiters = this.waiters.filter((w) => w !== check);
          resolve(e);
        }
      };
      const timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== check);
        reject(new Error(`timed out; got ${this.events.map((e) => e.type).join(', ')}`));
      }, timeoutMs);
      this.waiters.push(check);
      check();
    });
  }

  waitClose(timeoutMs = 3000): Promise<number> {
    return new Promise((resolve, reject) => {
      const check = () => {
        if (this.closeCode !== null) {
          clearTimeout(timer);
          resolve(this.closeCode);
        }
      };
      const timer = setTimeout(() => reject(new Error('not closed')), timeoutMs);
      this.waiters.push(check);
      check();
    });
  }

  send(msg: unknown): void {
    this.ws.send(JSON.stringify(msg));
  }

  close(): void {
    this.ws.close();
  }
}
