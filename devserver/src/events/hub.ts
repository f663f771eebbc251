import type { Db } from '../db.ts';
import type { FrameMode } from '../options.ts';
import { encodeFrame, hasTypedBody, type EventObject } from './frames.ts';

/** Who may see an event: everyone in the workspace, the members of one conversation, or a list. */
export type Audience =
  { kind: 'workspace' } | { kind: 'conversation'; id: string } | { kind: 'members'; ids: string[] };

export interface Connection {
  transport: 'ws' | 'sse';
  userId: string;
  memberId: string;
  workspaceId: string;
  sessionHash: string;
  /** Conversations this connection streams; the member's own ones from the start. */
  subs: Set<string>;
  sendText(text: string): void;
  sendBinary(bytes: Uint8Array): void;
  /** Ends the connection with a close code (4401 and friends). */
  close(code: number, reason: string): void;
  /** Drops the connection abruptly, as a network failure would. */
  drop(): void;
}

const CURSOR = /^(0|[1-9]\d{0,19})-(0|[1-9]\d{0,19})$/;

export function parseCursor(text: string): { epoch: bigint; seq: bigint } | null {
  const m = CURSOR.exec(text);
  if (!m) return null;
  const max = 18446744073709551615n;
  const epoch = BigInt(m[1]!);
  const seq = BigInt(m[2]!);
  return epoch > max || seq > max ? null : { epoch, seq };
}

interface StoredEvent {
  seq: number;
  type: string;
  payload_json: string;
  audience: string;
}

export class EventHub {
  readonly connections = new Set<Connection>();
  paused = false;
  refuseNext = 0;
  private held: { workspaceId: string; event: EventObject; cursor?: string; audience: Audience }[] =
    [];

  constructor(
    private readonly db: Db,
    private readonly frames: FrameMode,
    private readonly logMax: number,
  ) {}

  cursorOf(workspaceId: string, seq: number): string {
    const w = this.db
      .prepare('SELECT event_epoch FROM workspaces WHERE id = ?')
      .get(workspaceId) as { event_epoch: number } | undefined;
    return `${w?.event_epoch ?? 0}-${seq}`;
  }

  latestCursor(workspaceId: string): string | undefined {
    const w = this.db
      .prepare('SELECT event_epoch, event_seq FROM workspaces WHERE id = ?')
      .get(workspaceId) as { event_epoch: number; event_seq: number } | undefined;
    return w && w.event_seq > 0 ? `${w.event_epoch}-${w.event_seq}` : undefined;
  }

  /** Logs an event in the workspace's log (it gets a cursor) and delivers it live. */
  publish(workspaceId: string, type: string, payload: object, audience: Audience): string {
    const seq = this.db.transaction(() => {
      this.db
        .prepare('UPDATE workspaces SET event_seq = event_seq + 1 WHERE id = ?')
        .run(workspaceId);
      const w = this.db
        .prepare('SELECT event_seq FROM workspaces WHERE id = ?')
        .get(workspaceId) as {
        event_seq: number;
      };
      this.db
        .prepare(
          'INSERT INTO events (workspace_id, seq, type, payload_json, audience, created_at) VALUES (?, ?, ?, ?, ?, ?)',
        )
        .run(
          workspaceId,
          w.event_seq,
          type,
          JSON.stringify(payload),
          JSON.stringify(audience),
          Date.now(),
        );
      const floor = w.event_seq - this.logMax;
      if (floor > 0) {
        this.db
          .prepare('DELETE FROM events WHERE workspace_id = ? AND seq <= ?')
          .run(workspaceId, floor);
        this.db
          .prepare('UPDATE workspaces SET event_floor = MAX(event_floor, ?) WHERE id = ?')
          .run(floor, workspaceId);
      }
      return w.event_seq;
    })();
    const cursor = this.cursorOf(workspaceId, seq);
    this.deliver(workspaceId, { type, ...payload }, cursor, audience);
    return cursor;
  }

  /** Delivers an event that is not worth replaying (typing, presence): no cursor, no log. */
  ephemeral(workspaceId: string, type: string, payload: object, audience: Audience): void {
    this.deliver(workspaceId, { type, ...payload }, undefined, audience);
  }

  private deliver(
    workspaceId: string,
    event: EventObject,
    cursor: string | undefined,
    audience: Audience,
  ) {
    if (this.paused) {
      this.held.push({ workspaceId, event, cursor, audience });
      return;
    }
    for (const c of this.connections) {
      if (c.workspaceId === workspaceId && this.visible(c, audience)) this.send(c, event, cursor);
    }
  }

  pause(): void {
    this.paused = true;
  }

  resume(): void {
    this.paused = false;
    const held = this.held;
    this.held = [];
    for (const h of held) this.deliver(h.workspaceId, h.event, h.cursor, h.audience);
  }

  /** Forgets every logged event, so that any cursor handed out so far gets a resync. */
  ageOut(): void {
    this.db.prepare('DELETE FROM events').run();
    this.db.prepare('UPDATE workspaces SET event_floor = event_seq + 1').run();
  }

  visible(c: Connection, audience: Audience): boolean {
    switch (audience.kind) {
      case 'workspace':
        return true;
      case 'members':
        return audience.ids.includes(c.memberId);
      case 'conversation': {
        // Membership is checked at delivery (and replay) time, not when the event was made.
        const row = this.db
          .prepare('SELECT 1 FROM conversation_members WHERE conversation_id = ? AND member_id = ?')
          .get(audience.id, c.memberId);
        if (row) c.subs.add(audience.id);
        return row !== undefined;
      }
    }
  }

  /** Sends one event on one connection in the form the frame mode and transport call for. */
  send(c: Connection, event: EventObject, cursor?: string): void {
    const binary =
      c.transport === 'ws' &&
      (this.frames === 'binary' || (this.frames === 'mixed' && hasTypedBody(event)));
    try {
      if (binary) c.sendBinary(encodeFrame(event, cursor));
      else c.sendText(JSON.stringify(cursor ? { ...event, _c: cursor } : event));
    } catch {
      // A socket that fails to take a frame is closing; its close handler cleans up.
    }
  }

  /**
   * Replays what a connection missed after `cursorText`. Answers the count, or the reason the
   * cursor cannot be honoured (the client then refreshes everything).
   */
  replay(c: Connection, cursorText: string): { replayed: number } | { reason: string } {
    const cur = parseCursor(cursorText);
    const w = this.db
      .prepare('SELECT event_epoch, event_seq, event_floor FROM workspaces WHERE id = ?')
      .get(c.workspaceId) as { event_epoch: number; event_seq: number; event_floor: number };
    if (!cur || cur.epoch !== BigInt(w.event_epoch) || cur.seq > BigInt(w.event_seq)) {
      return { reason: 'unknown_cursor' };
    }
    const from = Number(cur.seq);
    if (from < w.event_floor) return { reason: 'aged_out' };
    const rows = this.db
      .prepare(
        'SELECT seq, type, payload_json, audience FROM events WHERE workspace_id = ? AND seq > ? ORDER BY seq',
      )
      .all(c.workspaceId, from) as StoredEvent[];
    let replayed = 0;
    for (const r of rows) {
      if (!this.visible(c, JSON.parse(r.audience) as Audience)) continue;
      const payload = JSON.parse(r.payload_json) as Record<string, unknown>;
      this.send(c, { type: r.type, ...payload }, `${w.event_epoch}-${r.seq}`);
      replayed++;
    }
    return { replayed };
  }

  dropAll(): void {
    for (const c of [...this.connections]) c.drop();
  }

  closeSession(sessionHash: string): void {
    for (const c of [...this.connections]) {
      if (c.sessionHash === sessionHash) c.close(4401, 'session ended');
    }
  }

  onlineMembers(workspaceId: string): Set<string> {
    const out = new Set<string>();
    for (const c of this.connections) if (c.workspaceId === workspaceId) out.add(c.memberId);
    return out;
  }
}
