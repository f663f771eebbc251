// A private desktop for the real shell: its own X server, session bus, unlocked keyring, devserver
// and (when asked) the recorder that stands in for the notification server and the tray host.
// Everything a test file starts runs in its own process group and ends with `stop()`.
import { spawn, spawnSync, type ChildProcess, type SpawnOptions } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import http from 'node:http';
import net from 'node:net';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { afterAll, afterEach } from 'vitest';
import type { ConversationsReply } from '../../devserver/src/contract.ts';
import { until } from '../foundation/helpers.ts';
import { repoRoot, startDevserver, type RunningDevserver } from '../harness.ts';

export const buildDir = process.env.PARLETTE_BUILD_DIR ?? path.join(repoRoot, 'build');
const shellBin = path.join(buildDir, 'bin', 'parlette');
const recorderBin = path.join(buildDir, 'bin', 'parlette-bus-recorder');

// Every group still running when the test process ends is killed, whatever ended it.
const groups = new Set<ChildProcess>();
process.on('exit', () => {
  for (const child of groups) killGroup(child, 'SIGKILL');
});

/** Signals the child's process group; `sweep` also when the leader is gone but others remain. */
function killGroup(child: ChildProcess, signal: NodeJS.Signals, sweep = false): void {
  if (child.pid === undefined) return;
  if (!sweep && (child.exitCode !== null || child.signalCode !== null)) return;
  try {
    process.kill(-child.pid, signal);
  } catch {
    // already gone
  }
}

function spawnGroup(cmd: string, args: string[], opts: SpawnOptions): ChildProcess {
  const child = spawn(cmd, args, { ...opts, detached: true });
  groups.add(child);
  child.once('exit', () => groups.delete(child));
  // A missing binary surfaces as the exit/timeout of whoever waits for it, with the log.
  child.on('error', () => undefined);
  return child;
}

function exited(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((r) => child.once('exit', () => r()));
}

/** SIGTERM to the whole group, SIGKILL after `graceMs`. */
async function endGroup(child: ChildProcess, graceMs = 5000): Promise<void> {
  killGroup(child, 'SIGTERM');
  const timer = setTimeout(() => killGroup(child, 'SIGKILL'), graceMs);
  await exited(child);
  clearTimeout(timer);
  // Whatever the leader left behind in its group.
  killGroup(child, 'SIGKILL', true);
}

const sleep = (ms: number) => new Promise((r) => setTimeout(r, ms));

/** `until` of the foundation's helpers, with what was seen so far in the failure. */
export async function waitUntil<T>(
  fn: () => T | null | undefined | false | Promise<T | null | undefined | false>,
  what: string,
  ms = 15000,
  detail?: () => string,
): Promise<T> {
  try {
    return await until(async () => fn(), what, ms);
  } catch (e) {
    if (!detail) throw e;
    throw new Error(`${(e as Error).message}\n${detail()}`, { cause: e });
  }
}

export interface SeenRequest {
  method: string;
  path: string;
  /** How the request was authenticated: a bearer token, the session cookie, or not at all. */
  auth: 'bearer' | 'cookie' | 'none';
  token: string | null;
  status: number | null;
  /** The reply's body, when it is JSON. */
  body: unknown;
}

/**
 * Stands between the shell and the devserver and notes every request the page makes (the live
 * connection's upgrade included), so tests can see what the server saw.
 */
export class RequestLog {
  readonly seen: SeenRequest[] = [];
  private constructor(
    private readonly server: http.Server,
    readonly origin: string,
  ) {}

  static async start(target: string): Promise<RequestLog> {
    const to = new URL(target);
    const server = http.createServer();
    const port = await new Promise<number>((resolve) => {
      server.listen(0, '127.0.0.1', () => resolve((server.address() as net.AddressInfo).port));
    });
    const log = new RequestLog(server, `http://127.0.0.1:${port}`);
    server.on('request', (req, res) => {
      const entry = log.note(req);
      const upstream = http.request(
        {
          host: to.hostname,
          port: to.port,
          method: req.method,
          path: req.url,
          headers: req.headers,
        },
        (up) => {
          const chunks: Buffer[] = [];
          if (String(up.headers['content-type']).startsWith('application/json')) {
            up.on('data', (c: Buffer) => chunks.push(c));
            up.on('end', () => {
              try {
                entry.body = JSON.parse(Buffer.concat(chunks).toString('utf8'));
              } catch {
                entry.body = null;
              }
            });
          }
          entry.status = up.statusCode ?? null;
          res.writeHead(up.statusCode ?? 502, up.headers);
          up.pipe(res);
        },
      );
      upstream.on('error', () => res.destroy());
      req.pipe(upstream);
    });
    server.on('upgrade', (req, socket: net.Socket, head: Buffer) => {
      const entry = log.note(req);
      const upstream = net.connect(Number(to.port), to.hostname, () => {
        upstream.once('data', (chunk: Buffer) => {
          const m = /^HTTP\/1\.1 (\d{3})/.exec(chunk.toString('latin1', 0, 16));
          entry.status = m ? Number(m[1]) : null;
        });
        const lines = [`${req.method} ${req.url} HTTP/1.1`];
        for (let i = 0; i < req.rawHeaders.length; i += 2) {
          lines.push(`${req.rawHeaders[i]}: ${req.rawHeaders[i + 1]}`);
        }
        upstream.write(lines.join('\r\n') + '\r\n\r\n');
        upstream.write(head);
        upstream.pipe(socket);
        socket.pipe(upstream);
      });
      upstream.on('error', () => socket.destroy());
      socket.on('error', () => upstream.destroy());
    });
    return log;
  }

  private note(req: http.IncomingMessage): SeenRequest {
    const bearer = /^Bearer (.+)$/.exec(req.headers.authorization ?? '');
    const entry: SeenRequest = {
      method: req.method ?? '',
      path: req.url ?? '',
      auth: bearer
        ? 'bearer'
        : /parlette_session=./.test(req.headers.cookie ?? '')
          ? 'cookie'
          : 'none',
      token: bearer ? bearer[1]!.trim() : null,
      status: null,
      body: null,
    };
    this.seen.push(entry);
    return entry;
  }

  get mark(): number {
    return this.seen.length;
  }

  /** Requests since `from` whose method and path (without the query) match. */
  find(method: string, path: string | RegExp, from = 0): SeenRequest[] {
    return this.seen.slice(from).filter((r) => {
      const p = r.path.split('?')[0]!;
      return r.method === method && (typeof path === 'string' ? p === path : path.test(p));
    });
  }

  describe(from = 0): string {
    return this.seen
      .slice(from)
      .map((r) => `${r.method} ${r.path.split('?')[0]} ${r.auth} ${r.status ?? '-'}`)
      .join('\n');
  }

  async stop(): Promise<void> {
    this.server.closeAllConnections();
    await new Promise((r) => this.server.close(r));
  }
}

/** A person of the demo team, signed in through the API in token mode. */
export interface Person {
  token: string;
  get<T>(p: string): Promise<T>;
  post<T>(p: string, body?: unknown): Promise<T>;
}

export async function signInPerson(
  origin: string,
  email: string,
  password = 'parlette-demo',
): Promise<Person> {
  const call = async <T>(method: string, p: string, token: string | null, body?: unknown) => {
    const res = await fetch(origin + '/api' + p, {
      method,
      headers: {
        ...(body === undefined ? {} : { 'content-type': 'application/json' }),
        ...(token ? { authorization: 'Bearer ' + token } : {}),
      },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    if (!res.ok) throw new Error(`${method} ${p}: ${res.status} ${await res.text()}`);
    return (res.status === 204 ? undefined : await res.json()) as T;
  };
  const { sessionToken } = await call<{ sessionToken: string }>('POST', '/auth/login', null, {
    email,
    password,
    session: 'token',
  });
  return {
    token: sessionToken,
    get: (p) => call('GET', p, sessionToken),
    post: (p, body) => call('POST', p, sessionToken, body),
  };
}

/** Lines of a process's output as they come, with a cursor for "after this point". */
export class LineLog {
  readonly lines: string[] = [];
  private partial = '';

  attach(stream: NodeJS.ReadableStream | null | undefined): void {
    stream?.setEncoding('utf8');
    stream?.on('data', (chunk: string) => {
      const parts = (this.partial + chunk).split('\n');
      this.partial = parts.pop()!;
      this.lines.push(...parts);
    });
  }

  get mark(): number {
    return this.lines.length;
  }

  text(from = 0): string {
    return this.lines.slice(from).join('\n') + (this.partial ? '\n' + this.partial : '');
  }

  find(match: string | RegExp, from = 0): string | undefined {
    return this.lines
      .slice(from)
      .find((l) => (typeof match === 'string' ? l.includes(match) : match.test(l)));
  }

  wait(match: string | RegExp, what: string, from = 0, ms = 20000): Promise<string> {
    return waitUntil(
      () => this.find(match, from),
      `${what} (${String(match)})`,
      ms,
      () => 'log so far:\n' + this.text(),
    );
  }
}

export type RecorderEvent = { event: string } & Record<string, unknown>;

/** The recorder's JSON lines, and its two commands. */
export class Recorder {
  readonly events: RecorderEvent[] = [];
  private readonly log = new LineLog();

  constructor(readonly child: ChildProcess) {
    this.log.attach(child.stdout);
    this.log.attach(child.stderr);
    child.stdout?.on('data', () => this.parse());
  }

  private parsed = 0;
  private parse(): void {
    for (; this.parsed < this.log.lines.length; this.parsed++) {
      const line = this.log.lines[this.parsed]!;
      try {
        const v = JSON.parse(line) as unknown;
        if (v && typeof v === 'object' && 'event' in v) this.events.push(v as RecorderEvent);
      } catch {
        // a stray line of GLib's; kept in the log
      }
    }
  }

  get mark(): number {
    return this.events.length;
  }

  of(kind: string, from = 0): RecorderEvent[] {
    return this.events.slice(from).filter((e) => e.event === kind);
  }

  wait(
    pred: (e: RecorderEvent) => boolean,
    what: string,
    from = 0,
    ms = 20000,
  ): Promise<RecorderEvent> {
    return waitUntil(
      () => this.events.slice(from).find(pred),
      what,
      ms,
      () => 'recorder so far:\n' + this.log.text(),
    );
  }

  async command(line: string): Promise<void> {
    const from = this.mark;
    this.child.stdin!.write(line + '\n');
    await this.wait(
      (e) => e.event === 'done' || e.event === 'error',
      `the recorder to finish "${line}"`,
      from,
    );
    const err = this.of('error', from)[0];
    if (err) throw new Error(`recorder: ${String(err.text)}`);
  }
}

/** One run of the shell: its process and its combined log (standard error and output). */
export interface RunningShell {
  child: ChildProcess;
  log: LineLog;
}

export interface SessionOptions {
  devserverArgs?: string[];
  /** Start the recorder (notifications, badge, tray) before the shell. */
  recorder?: boolean;
}

export interface Session {
  server: RunningDevserver;
  /** The devserver itself, for the test's own API calls. */
  origin: string;
  /** What the shell's page asked of the devserver (PARLETTE_SERVER points here). */
  requests: RequestLog;
  env: NodeJS.ProcessEnv;
  recorder: Recorder | null;
  /** The shell started last. */
  shell: RunningShell;
  startShell(): Promise<RunningShell>;
  /** SIGTERM and wait; answers the exit code. */
  stopShell(): Promise<number | null>;
  /** A second launch with these arguments; answers its exit code and output. */
  launch(...args: string[]): Promise<{ code: number | null; output: string }>;
  /** xdotool on this display; answers its standard output. */
  xdo(...args: string[]): string;
  /** The X window id of the main window (visible). */
  mainWindow(): string;
  /** Whether the main window is mapped. */
  mainVisible(): boolean;
  /** Gives the main window the keyboard focus. */
  focusMain(): Promise<void>;
  typeText(text: string): void;
  keys(...keys: string[]): void;
  screenshot(name: string): string | null;
  stop(): Promise<void>;
}

function requireBinary(file: string, what: string): void {
  if (!existsSync(file)) {
    throw new Error(
      `${what} not found at ${file}: build it (make test builds build/; or set PARLETTE_BUILD_DIR)`,
    );
  }
}

async function startXvfb(
  env: NodeJS.ProcessEnv,
): Promise<{ child: ChildProcess; display: string }> {
  const child = spawnGroup(
    'Xvfb',
    ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp', '-noreset'],
    { env, stdio: ['ignore', 'ignore', 'pipe', 'pipe'] },
  );
  const log = new LineLog();
  log.attach(child.stderr);
  const fd = new LineLog();
  fd.attach(child.stdio[3] as NodeJS.ReadableStream);
  const n = await waitUntil(
    () => fd.lines.find((l) => /^\d+$/.test(l.trim())) ?? (child.exitCode !== null && 'gone'),
    'Xvfb to report its display',
    20000,
    () => log.text(),
  );
  if (n === 'gone') throw new Error('Xvfb ended:\n' + log.text());
  return { child, display: ':' + n.trim() };
}

async function startBus(env: NodeJS.ProcessEnv): Promise<{ child: ChildProcess; address: string }> {
  const child = spawnGroup('dbus-daemon', ['--session', '--nofork', '--print-address=1'], {
    env,
    stdio: ['ignore', 'pipe', 'pipe'],
  });
  const log = new LineLog();
  log.attach(child.stdout);
  log.attach(child.stderr);
  const address = await waitUntil(
    () => log.lines.find((l) => l.startsWith('unix:')),
    'the session bus address',
    10000,
    () => log.text(),
  );
  return { child, address: address.trim() };
}

async function startKeyring(env: NodeJS.ProcessEnv): Promise<ChildProcess> {
  const child = spawnGroup(
    'gnome-keyring-daemon',
    ['--foreground', '--unlock', '--components=secrets'],
    { env, stdio: ['pipe', 'ignore', 'pipe'] },
  );
  const log = new LineLog();
  log.attach(child.stderr);
  // The password of the new login keyring, read from standard input.
  child.stdin!.end('pw');
  const wait = spawn('gdbus', ['wait', '--session', '--timeout', '20', 'org.freedesktop.secrets'], {
    env,
    stdio: 'ignore',
  });
  const code = await new Promise<number | null>((r) => wait.once('exit', r));
  if (code !== 0) throw new Error('the keyring did not appear:\n' + log.text());
  return child;
}

async function startRecorder(env: NodeJS.ProcessEnv): Promise<Recorder> {
  requireBinary(recorderBin, 'parlette-bus-recorder');
  const child = spawnGroup(recorderBin, [], { env, stdio: ['pipe', 'pipe', 'pipe'] });
  const rec = new Recorder(child);
  await rec.wait((e) => e.event === 'ready', 'the recorder to own its names', 0, 10000);
  return rec;
}

export async function startSession(opts: SessionOptions = {}): Promise<Session> {
  requireBinary(shellBin, 'the shell (parlette)');
  const root = mkdtempSync(path.join(tmpdir(), 'parlette-shell-e2e-'));
  const dirs = {
    HOME: path.join(root, 'home'),
    XDG_DATA_HOME: path.join(root, 'data'),
    XDG_CONFIG_HOME: path.join(root, 'config'),
    XDG_CACHE_HOME: path.join(root, 'cache'),
    XDG_RUNTIME_DIR: path.join(root, 'runtime'),
  };
  for (const d of Object.values(dirs)) mkdirSync(d, { recursive: true, mode: 0o700 });

  // Only what the programs need; nothing of the caller's desktop leaks in.
  const base: NodeJS.ProcessEnv = {
    PATH: process.env.PATH,
    LANG: 'C.UTF-8',
    ...dirs,
    NO_AT_BRIDGE: '1',
    GTK_A11Y: 'none',
  };
  let server: RunningDevserver | null = null;
  let requests: RequestLog | null = null;
  let current: RunningShell | null = null;

  const stop = async () => {
    // Newest first: the shell before the bus and the display it needs.
    for (const child of [...groups].reverse()) await endGroup(child);
    await requests?.stop();
    await server?.stop();
    rmSync(root, { recursive: true, force: true });
  };

  try {
    const x = await startXvfb(base);
    base.DISPLAY = x.display;
    const bus = await startBus(base);
    base.DBUS_SESSION_BUS_ADDRESS = bus.address;
    await startKeyring(base);
    server = await startDevserver(opts.devserverArgs ?? []);
    requests = await RequestLog.start(server.origin);
    const recorder = opts.recorder ? await startRecorder(base) : null;
    const env: NodeJS.ProcessEnv = {
      ...base,
      PARLETTE_SERVER: requests.origin,
      PARLETTE_CONSOLE_LOG: '1',
      PARLETTE_NO_OPEN: '1',
    };

    const xdo = (...args: string[]) => {
      const r = spawnSync('xdotool', args, { env, encoding: 'utf8', timeout: 15000 });
      if (r.status !== 0) throw new Error(`xdotool ${args.join(' ')}: ${r.stderr || r.error}`);
      return r.stdout;
    };

    const session: Session = {
      server,
      origin: server.origin,
      requests,
      env,
      recorder,
      get shell() {
        if (!current) throw new Error('the shell was not started');
        return current;
      },
      async startShell() {
        if (current) await endGroup(current.child);
        const child = spawnGroup(shellBin, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
        const log = new LineLog();
        log.attach(child.stdout);
        log.attach(child.stderr);
        current = { child, log };
        await log.wait('[parlette] ready ms=', 'the page to call shell_ready', 0, 30000);
        return current;
      },
      async stopShell() {
        const child = session.shell.child;
        child.kill('SIGTERM');
        const timer = setTimeout(() => killGroup(child, 'SIGKILL'), 10000);
        await exited(child);
        clearTimeout(timer);
        killGroup(child, 'SIGKILL', true);
        return child.exitCode;
      },
      async launch(...args: string[]) {
        const child = spawnGroup(shellBin, args, { env, stdio: ['ignore', 'pipe', 'pipe'] });
        const log = new LineLog();
        log.attach(child.stdout);
        log.attach(child.stderr);
        const timer = setTimeout(() => killGroup(child, 'SIGKILL'), 15000);
        await exited(child);
        clearTimeout(timer);
        killGroup(child, 'SIGKILL', true);
        return { code: child.exitCode, output: log.text() };
      },
      xdo,
      mainVisible() {
        const r = spawnSync('xdotool', ['search', '--onlyvisible', '--name', '^Parlette$'], {
          env,
          encoding: 'utf8',
        });
        return r.status === 0 && r.stdout.trim() !== '';
      },
      mainWindow() {
        return xdo('search', '--sync', '--onlyvisible', '--name', '^Parlette$')
          .trim()
          .split('\n')[0]!;
      },
      async focusMain() {
        xdo('windowfocus', '--sync', session.mainWindow());
      },
      typeText(text: string) {
        xdo('type', '--delay', '20', '--', text);
      },
      keys(...keys: string[]) {
        xdo('key', '--delay', '50', ...keys);
      },
      screenshot(name: string) {
        const file = path.join(tmpdir(), `parlette-shell-e2e-${name}.png`);
        const r = spawnSync('import', ['-window', 'root', file], { env, timeout: 15000 });
        return r.status === 0 ? file : null;
      },
      stop,
    };
    return session;
  } catch (e) {
    await stop();
    throw e;
  }
}

/**
 * Drives the page with the keyboard from the top: a click on the page's empty top-left margin
 * puts the keyboard focus into the web view, so the first Tab reaches the page's first field.
 * Keys typed while the page is still drawing are lost, so the whole sequence is repeated until
 * the request it causes reaches the server.
 */
export async function drivePage(
  s: Session,
  press: () => void,
  method: string,
  reqPath: string,
  what: string,
): Promise<SeenRequest> {
  for (let attempt = 1; ; attempt++) {
    const from = s.requests.mark;
    await s.focusMain();
    s.xdo('mousemove', '--window', s.mainWindow(), '10', '10', 'click', '1');
    press();
    try {
      return await waitUntil(
        () => s.requests.find(method, reqPath, from).find((r) => r.status !== null),
        what,
        5000,
      );
    } catch (e) {
      console.warn(`${what}: attempt ${attempt} caused no request`);
      if (attempt === 3) {
        const shot = s.screenshot(what.replace(/\W+/g, '-'));
        throw new Error(`${(e as Error).message}\nscreen: ${shot}\n${s.requests.describe()}`, {
          cause: e,
        });
      }
    }
  }
}

/** Waits for the sign-in screen, whose form is drawn once it has the auth configuration. */
export async function waitForSignInScreen(s: Session): Promise<void> {
  await waitUntil(
    () => s.requests.find('GET', '/api/auth/config').find((r) => r.status === 200),
    'the sign-in screen to load its configuration',
    20000,
    () => s.requests.describe(),
  );
  // The webview's first paint under Xvfb comes about a second later; keys sent before it are lost.
  await sleep(1500);
}

/** Types e-mail and password into the sign-in form and sends it; answers the server's reply. */
export async function signInByTyping(
  s: Session,
  email: string,
  password: string,
): Promise<SeenRequest> {
  await waitForSignInScreen(s);
  return drivePage(
    s,
    () => {
      // Select-all first, so a repeated attempt replaces what an earlier one typed.
      s.keys('Tab', 'ctrl+a');
      s.typeText(email);
      s.keys('Tab', 'ctrl+a');
      s.typeText(password);
      s.keys('Return');
    },
    'POST',
    '/api/auth/login',
    'the typed sign-in to reach the server',
  );
}

/**
 * Waits until the signed-in frame is up: the live connection accepted and the member directory
 * answered (notifications name their sender from it).
 */
export async function waitForFrame(s: Session, from = 0): Promise<void> {
  const up = (method: string, p: string, status: number) =>
    s.requests.find(method, p, from).some((r) => r.status === status);
  await waitUntil(
    () => up('GET', '/events', 101) && up('GET', '/api/members', 200),
    'the live connection and the member directory',
    20000,
    () => s.requests.describe(from),
  );
  // The directory reaches the page's store a moment after its reply.
  await sleep(1000);
}

/** A conversation as the devserver lists it. */
export type ConversationRow = ConversationsReply['conversations'][number];

/**
 * Ends the file's session after its last test and, when a test fails, prints what the session
 * saw: a screenshot's path, the shell's log, the requests, and `extra` lines.
 */
export function tidySession(session: () => Session | undefined, extra: () => string[] = () => []) {
  afterAll(async () => {
    await session()?.stop();
  });
  afterEach((ctx) => {
    if (ctx.task.result?.state !== 'fail') return;
    const s = session();
    const shot = s?.screenshot(ctx.task.name.replace(/\W+/g, '-').slice(0, 40));
    console.error(`screen: ${shot}\nshell log:\n${s?.shell.log.text()}`);
    console.error('requests:\n' + s?.requests.describe());
    for (const line of extra()) console.error(line);
  });
}
