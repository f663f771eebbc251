// Decoder of the binary live-event frame: bytes in, the same event object a JSON text frame
// would give. Hand-written over the protobuf wire format for a fixed schema.

export type CodecErrorKind = 'malformed' | 'bad_json' | 'empty';

export class CodecError extends Error {
  readonly kind: CodecErrorKind;
  constructor(kind: CodecErrorKind, message: string) {
    super(message);
    this.name = 'CodecError';
    this.kind = kind;
  }
}

export type LiveEvent = { type: string; _c?: string; [member: string]: unknown };

const malformed = (message: string) => new CodecError('malformed', message);

const utf8 = new TextDecoder('utf-8', { fatal: true });

class Reader {
  pos: number;
  constructor(
    readonly buf: Uint8Array,
    start: number,
    readonly end: number,
  ) {
    this.pos = start;
  }

  varint(): number {
    const buf = this.buf;
    let pos = this.pos;
    let result = 0;
    let mul = 1;
    // Up to 7 groups (49 bits) stay exact in a double.
    for (let i = 0; i < 7; i++) {
      if (pos >= this.end) throw malformed('truncated varint');
      const b = buf[pos++]!;
      result += (b & 0x7f) * mul;
      if (b < 0x80) {
        this.pos = pos;
        return result;
      }
      mul *= 128;
    }
    return this.longVarint(pos - 7);
  }

  // 8 to 10 bytes: a 64-bit two's-complement value.
  private longVarint(start: number): number {
    let pos = start;
    let v = 0n;
    for (let i = 0; i < 10; i++) {
      if (pos >= this.end) throw malformed('truncated varint');
      const b = this.buf[pos++]!;
      if (i === 9 && b > 1) throw malformed('varint overflow');
      v |= BigInt(b & 0x7f) << BigInt(7 * i);
      if (b < 0x80) {
        this.pos = pos;
        return Number(BigInt.asIntN(64, v));
      }
    }
    throw malformed('varint overflow');
  }

  /** Reads a length prefix and answers the end of the delimited span. */
  span(): number {
    const len = this.varint();
    const end = this.pos + len;
    if (len < 0 || end > this.end) throw malformed('length out of range');
    return end;
  }

  string(): string {
    const end = this.span();
    const s = decodeUtf8(this.buf, this.pos, end);
    this.pos = end;
    return s;
  }

  skip(wire: number): void {
    switch (wire) {
      case 0:
        this.varint();
        return;
      case 1:
        if (this.pos + 8 > this.end) throw malformed('truncated fixed64');
        this.pos += 8;
        return;
      case 2:
        this.pos = this.span();
        return;
      case 5:
        if (this.pos + 4 > this.end) throw malformed('truncated fixed32');
        this.pos += 4;
        return;
      default:
        throw malformed('unsupported wire type ' + wire);
    }
  }
}

function decodeUtf8(buf: Uint8Array, start: number, end: number): string {
  // Short ASCII texts (ids, cursors) skip the platform decoder.
  if (end - start <= 64) {
    let out = '';
    let i = start;
    for (; i < end; i++) {
      const b = buf[i]!;
      if (b >= 0x80) break;
      out += String.fromCharCode(b);
    }
    if (i === end) return out;
  }
  try {
    return utf8.decode(buf.subarray(start, end));
  } catch {
    throw malformed('invalid UTF-8');
  }
}

const WIRE_V = 0;
const WIRE_LEN = 2;

/**
 * Walks the fields of one message. `expect` gives the wire type of each schema field;
 * `onField` reads the value of a schema field; every other field is skipped.
 */
function walk(
  r: Reader,
  expect: Readonly<Record<number, number>>,
  onField: (field: number) => void,
): void {
  while (r.pos < r.end) {
    const tag = r.varint();
    if (tag === 0) throw malformed('bad tag');
    const wire = tag % 8;
    const field = (tag - wire) / 8;
    const want = expect[field];
    if (want === undefined) {
      r.skip(wire);
      continue;
    }
    if (wire !== want) throw malformed('field ' + field + ' has wire type ' + wire);
    onField(field);
  }
}

function sub(r: Reader): Reader {
  const end = r.span();
  const s = new Reader(r.buf, r.pos, end);
  r.pos = end;
  return s;
}

function isoTime(ms: number): string | null {
  if (!Number.isInteger(ms)) return null;
  const d = new Date(ms);
  const t = d.getTime();
  if (Number.isNaN(t)) return null;
  const y = d.getUTCFullYear();
  if (y < 0 || y > 9999) return null;
  return d.toISOString();
}

function jsonList(text: string): unknown {
  if (text === '') return [];
  try {
    return JSON.parse(text);
  } catch {
    throw new CodecError('bad_json', 'a JSON list field does not parse');
  }
}

const PRESENCE = [null, 'online', 'away', 'busy', 'working', 'idle', 'offline'] as const;

const S = WIRE_LEN;
const V = WIRE_V;

// Wire types of each message's schema fields, built once.
const STR4: Readonly<Record<number, number>> = { 1: S, 2: S, 3: S, 4: S };
const RESUME_INFO: Readonly<Record<number, number>> = { 1: V, 2: V, 3: S, 4: S };
const VARINT_STR: Readonly<Record<number, number>> = { 1: V, 2: S };
const STR2: Readonly<Record<number, number>> = { 1: S, 2: S };
const NONE: Readonly<Record<number, number>> = {};
const WIRE_MESSAGE: Readonly<Record<number, number>> = {
  1: S,
  2: S,
  3: S,
  4: S,
  5: S,
  6: S,
  7: S,
  8: V,
  9: S,
  10: V,
  11: V,
};
const STR3_VARINT: Readonly<Record<number, number>> = { 1: S, 2: S, 3: S, 4: V };
const STR4_VARINT: Readonly<Record<number, number>> = { 1: S, 2: S, 3: S, 4: S, 5: V };
const STR_VARINT: Readonly<Record<number, number>> = { 1: S, 2: V };
const STR2_VARINT2: Readonly<Record<number, number>> = { 1: S, 2: S, 3: V, 4: V };
const STR6: Readonly<Record<number, number>> = { 1: S, 2: S, 3: S, 4: S, 5: S, 6: S };

function hello(r: Reader): LiveEvent {
  let memberId = '';
  let userId = '';
  const subs: string[] = [];
  let rt: Record<string, unknown> | undefined;
  walk(r, STR4, (f) => {
    if (f === 1) memberId = r.string();
    else if (f === 2) userId = r.string();
    else if (f === 3) subs.push(r.string());
    else {
      const m = sub(r);
      let v = 0;
      let resume = false;
      let workspaceId = '';
      let cursor: string | null = null;
      walk(m, RESUME_INFO, (g) => {
        if (g === 1) v = m.varint();
        else if (g === 2) resume = m.varint() !== 0;
        else if (g === 3) workspaceId = m.string();
        else cursor = m.string();
      });
      rt = { v, resume, workspaceId, cursor };
    }
  });
  const ev: LiveEvent = { type: 'hello', memberId, userId, subscribedConversations: subs };
  if (rt) ev.rt = rt;
  return ev;
}

function resumeOk(r: Reader): LiveEvent {
  let replayed = 0;
  let cursor = '';
  walk(r, VARINT_STR, (f) => {
    if (f === 1) replayed = r.varint();
    else cursor = r.string();
  });
  return { type: 'resume.ok', replayed, cursor };
}

function resumeResync(r: Reader): LiveEvent {
  let reason = '';
  let cursor: string | null = null;
  walk(r, STR2, (f) => {
    if (f === 1) reason = r.string();
    else cursor = r.string();
  });
  return { type: 'resume.resync', reason, cursor };
}

function ping(r: Reader): LiveEvent {
  walk(r, NONE, () => undefined);
  return { type: 'ping' };
}

function message(r: Reader): Record<string, unknown> {
  let id = '';
  let conversationId = '';
  let memberId = '';
  let parentId: string | null = null;
  let bodyMd = '';
  let attachments = '';
  const mentions: string[] = [];
  let ts = 0;
  let reactions = '';
  let replyCount = 0;
  let seq: number | undefined;
  walk(r, WIRE_MESSAGE, (f) => {
    switch (f) {
      case 1:
        id = r.string();
        break;
      case 2:
        conversationId = r.string();
        break;
      case 3:
        memberId = r.string();
        break;
      case 4:
        parentId = r.string();
        break;
      case 5:
        bodyMd = r.string();
        break;
      case 6:
        attachments = r.string();
        break;
      case 7:
        mentions.push(r.string());
        break;
      case 8:
        ts = r.varint();
        break;
      case 9:
        reactions = r.string();
        break;
      case 10:
        replyCount = r.varint();
        break;
      default:
        seq = r.varint();
    }
  });
  const m: Record<string, unknown> = {
    id,
    conversationId,
    memberId,
    parentId,
    bodyMd,
    attachmentsJson: jsonList(attachments),
    mentions,
    ts: isoTime(ts),
    reactions: jsonList(reactions),
    replyCount,
  };
  if (seq !== undefined) m.seq = seq;
  return m;
}

function messageNew(r: Reader): LiveEvent {
  let conversationId = '';
  let msg: Record<string, unknown> | null = null;
  walk(r, STR2, (f) => {
    if (f === 1) conversationId = r.string();
    else msg = message(sub(r));
  });
  return { type: 'message.new', conversationId, message: msg ?? message(new Reader(r.buf, 0, 0)) };
}

function messageEdited(r: Reader): LiveEvent {
  let conversationId = '';
  let messageId = '';
  let bodyMd = '';
  let editedAt = 0;
  walk(r, STR3_VARINT, (f) => {
    if (f === 1) conversationId = r.string();
    else if (f === 2) messageId = r.string();
    else if (f === 3) bodyMd = r.string();
    else editedAt = r.varint();
  });
  return { type: 'message.edited', conversationId, messageId, bodyMd, editedAt: isoTime(editedAt) };
}

function messageDeleted(r: Reader): LiveEvent {
  let conversationId = '';
  let messageId = '';
  walk(r, STR2, (f) => {
    if (f === 1) conversationId = r.string();
    else messageId = r.string();
  });
  return { type: 'message.deleted', conversationId, messageId };
}

function reactionToggled(r: Reader): LiveEvent {
  let conversationId = '';
  let messageId = '';
  let memberId = '';
  let emoji = '';
  let added = false;
  walk(r, STR4_VARINT, (f) => {
    if (f === 1) conversationId = r.string();
    else if (f === 2) messageId = r.string();
    else if (f === 3) memberId = r.string();
    else if (f === 4) emoji = r.string();
    else added = r.varint() !== 0;
  });
  return { type: 'reaction.toggled', conversationId, messageId, memberId, emoji, added };
}

function typing(r: Reader): LiveEvent {
  let conversationId = '';
  let memberId = '';
  walk(r, STR2, (f) => {
    if (f === 1) conversationId = r.string();
    else memberId = r.string();
  });
  return { type: 'typing', conversationId, memberId };
}

function presence(r: Reader): LiveEvent {
  let memberId = '';
  let status = 0;
  walk(r, STR_VARINT, (f) => {
    if (f === 1) memberId = r.string();
    else status = r.varint();
  });
  const s = Number.isInteger(status) && status >= 1 && status <= 6 ? PRESENCE[status] : null;
  return { type: 'presence.update', memberId, status: s ?? null };
}

function conversationRead(r: Reader): LiveEvent {
  let conversationId = '';
  let memberId = '';
  let lastReadAt: string | null = null;
  let unread = false;
  walk(r, STR2_VARINT2, (f) => {
    if (f === 1) conversationId = r.string();
    else if (f === 2) memberId = r.string();
    else if (f === 3) lastReadAt = isoTime(r.varint());
    else unread = r.varint() !== 0;
  });
  return { type: 'conversation.read', conversationId, memberId, lastReadAt, unread };
}

function runStarted(r: Reader): LiveEvent {
  let conversationId: string | null = null;
  let agentId = '';
  let agentName: string | null = null;
  let agentHandle: string | null = null;
  let runId = '';
  let trigger = '';
  walk(r, STR6, (f) => {
    if (f === 1) conversationId = r.string();
    else if (f === 2) agentId = r.string();
    else if (f === 3) agentName = r.string();
    else if (f === 4) agentHandle = r.string();
    else if (f === 5) runId = r.string();
    else trigger = r.string();
  });
  return {
    type: 'agent.run.started',
    conversationId,
    agentId,
    agentName,
    agentHandle,
    runId,
    trigger,
  };
}

function runFinished(r: Reader): LiveEvent {
  let conversationId: string | null = null;
  let agentId = '';
  let runId = '';
  let status = '';
  walk(r, STR4, (f) => {
    if (f === 1) conversationId = r.string();
    else if (f === 2) agentId = r.string();
    else if (f === 3) runId = r.string();
    else status = r.string();
  });
  return { type: 'agent.run.finished', conversationId, agentId, runId, status };
}

function generic(r: Reader): LiveEvent {
  let text: string | null = null;
  walk(r, STR2, (f) => {
    if (f === 1) r.skip(WIRE_LEN);
    else text = r.string();
  });
  let parsed: unknown;
  try {
    parsed = JSON.parse(text ?? '');
  } catch {
    throw new CodecError('bad_json', 'generic event carries invalid JSON');
  }
  if (parsed === null || typeof parsed !== 'object' || Array.isArray(parsed)) {
    throw new CodecError('bad_json', 'generic event is not an object');
  }
  return parsed as LiveEvent;
}

const BODIES: Record<number, (r: Reader) => LiveEvent> = {
  10: hello,
  11: resumeOk,
  12: resumeResync,
  13: ping,
  20: messageNew,
  21: messageEdited,
  22: messageDeleted,
  23: reactionToggled,
  24: typing,
  25: presence,
  26: conversationRead,
  27: runStarted,
  28: runFinished,
  99: generic,
};

const OUTER: Record<number, number> = { 1: S };
for (const k of Object.keys(BODIES)) OUTER[Number(k)] = S;

/** Decodes one binary frame; throws `CodecError` for anything it refuses. */
export function decodeFrame(bytes: Uint8Array | ArrayBuffer): LiveEvent {
  const buf = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const r = new Reader(buf, 0, buf.length);
  let cursor = '';
  let event: LiveEvent | null = null;
  walk(r, OUTER, (f) => {
    if (f === 1) cursor = r.string();
    else event = BODIES[f]!(sub(r));
  });
  if (event === null) throw new CodecError('empty', 'frame has no known body');
  const ev = event as LiveEvent;
  if (cursor !== '') ev._c = cursor;
  return ev;
}

/** The decoder as an object, for code that holds one. */
export const FrameDecoder = { decode: decodeFrame };
