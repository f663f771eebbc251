// The one live connection to the chat server, fanned out to in-page listeners. It reconnects
// with backoff, watches for silence, resumes from the last cursor and announces when it cannot.
import { backoffDelay } from './backoff';
import { decodeFrame, type LiveEvent } from './frameDecoder';
import { ResumeTracker } from './resumeTracker';
import { type BusSocket } from './sseSocket';
import { TransportPolicy, type Transport, type TransportMode } from './transportPolicy';

export type BusListener = (ev: LiveEvent) => void;

export interface EventBusDeps {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  random(): number;
  /** The plain URL of a transport (events URL or stream URL). */
  baseUrl(kind: Transport): string;
  /** Whether a one-use ticket must be fetched before each connection (token mode). */
  needsTicket(): boolean;
  fetchTicket(): Promise<string>;
  openSocket(kind: Transport, url: string): BusSocket;
  /** Installs the online and visibility watchers; answers their remover. */
  watchWake(onWake: () => void): () => void;
  mode: TransportMode;
}

const WATCHDOG_MS = 60_000;
const STABLE_MS = 10_000;
const STREAM_REFRESH_MS = 300;

function appendQuery(url: string, query: string): string {
  if (!query) return url;
  return url + (url.includes('?') ? '&' : '?') + query;
}

export class EventBus {
  ws: BusSocket | null = null;
  socketKind: Transport = 'ws';
  socketGotHello = false;
  listeners = new Set<BusListener>();
  connected = false;
  closed = false;
  opening = false;
  generation = 0;
  reconnectTimer: unknown = null;
  watchdog: unknown = null;
  refreshTimer: unknown = null;
  attempt = 0;
  openedAt: number | null = null;
  disconnectedAt: number | null = null;
  helloSeen = false;
  gapMs = 0;
  subscribedConvs = new Set<string>();
  helloSubs = new Set<string>();
  rt = new ResumeTracker();
  policy: TransportPolicy;
  announced: Transport = 'ws';
  offOnline: (() => void) | null = null;

  constructor(private readonly deps: EventBusDeps) {
    this.policy = new TransportPolicy({ mode: deps.mode });
  }

  on(listener: BusListener): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  private emit(ev: LiveEvent): void {
    for (const l of [...this.listeners]) {
      try {
        l(ev);
      } catch {
        // one listener's failure never reaches the others
      }
    }
  }

  private clear(timer: unknown): null {
    if (timer !== null) this.deps.clearTimeout(timer);
    return null;
  }

  connect(): void {
    this.closed = false;
    this.reconnectTimer = this.clear(this.reconnectTimer);
    if (!this.offOnline) this.offOnline = this.deps.watchWake(() => this.onWake());
    if (this.ws || this.opening) return;
    const gen = ++this.generation;
    const kind = this.policy.next(this.deps.now());
    const base = this.deps.baseUrl(kind);
    if (!this.deps.needsTicket()) {
      this.open(kind, base);
      return;
    }
    this.opening = true;
    this.deps.fetchTicket().then(
      (ticket) => {
        if (gen !== this.generation || this.closed) return;
        this.opening = false;
        this.open(kind, appendQuery(base, 'ticket=' + encodeURIComponent(ticket)));
      },
      (err: unknown) => {
        if (gen !== this.generation) return;
        this.opening = false;
        if ((err as { status?: unknown } | null)?.status === 401) {
          this.emit({ type: 'bus.unauthorized' });
          return;
        }
        if (!this.closed) this.scheduleReconnect();
      },
    );
  }

  private scheduleReconnect(): void {
    this.reconnectTimer = this.clear(this.reconnectTimer);
    const delay = backoffDelay(this.attempt, this.deps.random);
    this.attempt++;
    this.reconnectTimer = this.deps.setTimeout(() => {
      this.reconnectTimer = null;
      this.connect();
    }, delay);
  }

  private open(kind: Transport, url: string): void {
    const full = appendQuery(url, this.rt.offer());
    let sock: BusSocket;
    try {
      sock = this.deps.openSocket(kind, full);
    } catch {
      this.disconnectedAt = this.deps.now();
      if (!this.closed) this.scheduleReconnect();
      return;
    }
    try {
      sock.binaryType = 'arraybuffer';
    } catch {
      // the stream transport has no binary type
    }
    this.ws = sock;
    this.socketKind = kind;
    this.socketGotHello = false;
    this.armWatchdog(sock);
    sock.onopen = () => {
      if (this.ws !== sock) return;
      this.connected = true;
      this.openedAt = this.deps.now();
      this.armWatchdog(sock);
      if (kind === 'ws') {
        for (const id of this.subscribedConvs) {
          try {
            sock.send(JSON.stringify({ type: 'subscribe', conversationId: id }));
          } catch {
            // remembered anyway; sent again on the next connection
          }
        }
      }
    };
    sock.onmessage = (m) => {
      if (this.ws !== sock) return;
      this.receive(sock, m.data);
    };
    sock.onerror = () => {
      if (this.ws !== sock) return;
      this.detach(sock);
      try {
        sock.close();
      } catch {
        // already closing
      }
      this.onClosed(sock, 1006);
    };
    sock.onclose = (e) => {
      if (this.ws !== sock) return;
      this.onClosed(sock, typeof e?.code === 'number' ? e.code : 1006);
    };
  }

  private detach(sock: BusSocket): void {
    sock.onopen = null;
    sock.onmessage = null;
    sock.onclose = null;
    sock.onerror = null;
  }

  private armWatchdog(sock: BusSocket): void {
    this.watchdog = this.clear(this.watchdog);
    this.watchdog = this.deps.setTimeout(() => {
      this.watchdog = null;
      if (this.ws !== sock) return;
      this.detach(sock);
      try {
        sock.close();
      } catch {
        // closing a dead socket may throw
      }
      this.onClosed(sock, 4000);
    }, WATCHDOG_MS);
  }

  private receive(sock: BusSocket, data: unknown): void {
    this.armWatchdog(sock);
    let ev: LiveEvent;
    try {
      if (typeof data === 'string') {
        const parsed: unknown = JSON.parse(data);
        if (!parsed || typeof parsed !== 'object' || Array.isArray(parsed)) return;
        ev = parsed as LiveEvent;
        if (typeof ev.type !== 'string') return;
      } else if (data instanceof ArrayBuffer || ArrayBuffer.isView(data)) {
        const bytes =
          data instanceof ArrayBuffer
            ? new Uint8Array(data)
            : new Uint8Array(data.buffer, data.byteOffset, data.byteLength);
        ev = decodeFrame(bytes);
      } else {
        return;
      }
    } catch {
      return;
    }
    const reconnected = this.helloSeen && this.disconnectedAt !== null;
    const isHello = ev.type === 'hello';
    if (isHello && reconnected) this.gapMs = this.deps.now() - (this.disconnectedAt as number);
    const j = this.rt.judge(ev, reconnected);
    if (j.deliver) this.emit(ev);
    if (isHello) {
      this.helloSeen = true;
      this.disconnectedAt = null;
      this.socketGotHello = true;
      this.policy.onSuccess();
      const subs = Array.isArray(ev.subscribedConversations) ? ev.subscribedConversations : [];
      this.helloSubs = new Set(subs.filter((s): s is string => typeof s === 'string'));
      if (this.socketKind !== this.announced) {
        this.announced = this.socketKind;
        this.emit({ type: 'bus.transport', transport: this.socketKind });
      }
    }
    if (j.resync) this.emit({ type: 'bus.resynced', gapMs: this.gapMs });
    if (j.replayed !== undefined) this.emit({ type: 'bus.resumed', replayed: j.replayed });
  }

  private onClosed(sock: BusSocket, code: number): void {
    if (this.ws !== sock) return;
    this.watchdog = this.clear(this.watchdog);
    this.connected = false;
    this.ws = null;
    const now = this.deps.now();
    if (!this.socketGotHello && code !== 4401) this.policy.onFailure(now);
    if (this.openedAt !== null && now - this.openedAt >= STABLE_MS) this.attempt = 0;
    this.openedAt = null;
    this.disconnectedAt = now;
    if (code === 4401) {
      this.emit({ type: 'bus.unauthorized' });
      return;
    }
    if (!this.closed) this.scheduleReconnect();
  }

  private onWake(): void {
    if (this.closed || this.ws || this.opening || this.reconnectTimer === null) return;
    this.reconnectTimer = this.clear(this.reconnectTimer);
    this.reconnectTimer = this.deps.setTimeout(
      () => {
        this.reconnectTimer = null;
        this.connect();
      },
      Math.floor(this.deps.random() * 1000),
    );
  }

  send(message: { type: 'subscribe'; conversationId: string }): void {
    if (message.type === 'subscribe' && typeof message.conversationId === 'string') {
      this.subscribedConvs.add(message.conversationId);
    }
    const sock = this.ws;
    if (!sock || !this.connected) return;
    if (this.socketKind === 'ws') {
      try {
        sock.send(JSON.stringify(message));
      } catch {
        // remembered; re-sent on the next connection
      }
      return;
    }
    // The stream cannot carry client messages: reopen it when the server does not stream this id.
    if (
      message.type === 'subscribe' &&
      !this.helloSubs.has(message.conversationId) &&
      this.refreshTimer === null
    ) {
      this.refreshTimer = this.deps.setTimeout(() => {
        this.refreshTimer = null;
        if (this.ws !== sock) return;
        const missing = [...this.subscribedConvs].some((id) => !this.helloSubs.has(id));
        if (!missing) return;
        this.detach(sock);
        this.watchdog = this.clear(this.watchdog);
        try {
          sock.close();
        } catch {
          // already closed
        }
        this.ws = null;
        this.connected = false;
        this.openedAt = null;
        this.disconnectedAt = this.deps.now();
        this.connect();
      }, STREAM_REFRESH_MS);
    }
  }

  disconnect(): void {
    this.closed = true;
    this.generation++;
    this.opening = false;
    this.reconnectTimer = this.clear(this.reconnectTimer);
    this.watchdog = this.clear(this.watchdog);
    this.refreshTimer = this.clear(this.refreshTimer);
    this.offOnline?.();
    this.offOnline = null;
    this.subscribedConvs = new Set();
    this.helloSubs = new Set();
    this.rt.last = null;
    this.announced = 'ws';
    this.policy.reset();
    this.attempt = 0;
    this.openedAt = null;
    this.disconnectedAt = null;
    this.helloSeen = false;
    this.connected = false;
    const sock = this.ws;
    this.ws = null;
    if (sock) {
      this.detach(sock);
      try {
        sock.close();
      } catch {
        // nothing to close
      }
    }
  }
}
