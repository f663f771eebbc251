// Binary live frames: the client's hand-written decoder against protobufjs decoding plus the
// mapping into the same event objects; JSON.parse of the same events' text form for reference.
import path from 'node:path';
import protobuf from 'protobufjs';
import { decodeFrame, type LiveEvent } from '../../web/src/foundation/events/frameDecoder.ts';

const root = protobuf.loadSync(path.resolve('devserver/src/events/frames.proto'));
const Frame = root.lookupType('parlette.live.Frame');

const ms = (v: unknown): number => (typeof v === 'number' ? v : Number(v ?? 0));
const iso = (v: unknown): string | null => {
  const n = ms(v);
  const d = new Date(n);
  return Number.isNaN(d.getTime()) || d.getUTCFullYear() > 9999 || d.getUTCFullYear() < 0
    ? null
    : d.toISOString();
};
const list = (s: unknown) => (typeof s === 'string' && s !== '' ? JSON.parse(s) : []);
const PRESENCE = [null, 'online', 'away', 'busy', 'working', 'idle', 'offline'];

type O = Record<string, unknown>;
// The mapping a protobufjs-based client would need to reach the same event objects.
function mapFrame(f: O): LiveEvent {
  let ev: LiveEvent;
  const b = (k: string) => f[k] as O;
  if (f.messageNew) {
    const m = (b('messageNew').message ?? {}) as O;
    const msg: O = {
      id: m.id ?? '',
      conversationId: m.conversationId ?? '',
      memberId: m.memberId ?? '',
      parentId: m.parentId ?? null,
      bodyMd: m.bodyMd ?? '',
      attachmentsJson: list(m.attachmentsJson),
      mentions: m.mentions ?? [],
      ts: iso(m.ts),
      reactions: list(m.reactions),
      replyCount: ms(m.replyCount),
    };
    if (m.seq !== undefined && m.seq !== null) msg.seq = ms(m.seq);
    ev = {
      type: 'message.new',
      conversationId: b('messageNew').conversationId ?? '',
      message: msg,
    };
  } else if (f.typing) {
    ev = {
      type: 'typing',
      conversationId: b('typing').conversationId ?? '',
      memberId: b('typing').memberId ?? '',
    };
  } else if (f.presenceUpdate) {
    const p = b('presenceUpdate');
    ev = {
      type: 'presence.update',
      memberId: p.memberId ?? '',
      status: PRESENCE[ms(p.status)] ?? null,
    };
  } else if (f.reactionToggled) {
    const r = b('reactionToggled');
    ev = {
      type: 'reaction.toggled',
      conversationId: r.conversationId ?? '',
      messageId: r.messageId ?? '',
      memberId: r.memberId ?? '',
      emoji: r.emoji ?? '',
      added: !!r.added,
    };
  } else if (f.conversationRead) {
    const r = b('conversationRead');
    ev = {
      type: 'conversation.read',
      conversationId: r.conversationId ?? '',
      memberId: r.memberId ?? '',
      lastReadAt: r.lastReadAt === undefined || r.lastReadAt === null ? null : iso(r.lastReadAt),
      unread: !!r.unread,
    };
  } else if (f.ping) {
    ev = { type: 'ping' };
  } else throw new Error('unmapped frame in the bench set');
  if (typeof f.cursor === 'string' && f.cursor) ev._c = f.cursor;
  return ev;
}

// A typical mix: mostly typing, presence and new messages.
function sampleEvents(n: number): O[] {
  const out: O[] = [];
  for (let i = 0; i < n; i++) {
    const cursor = `${1 + (i >> 8)}-${i}`;
    switch (i % 8) {
      case 0:
      case 1:
        out.push({
          cursor,
          messageNew: {
            conversationId: 'conv_' + (i % 7),
            message: {
              id: 'msg_' + i,
              conversationId: 'conv_' + (i % 7),
              memberId: 'mem_' + (i % 13),
              bodyMd:
                'Shipping the **release** today — notes in the thread, ping me if anything breaks 🚀 #' +
                i,
              attachmentsJson: i % 4 === 0 ? '[{"id":"f1","name":"notes.pdf","size":1234}]' : '',
              mentions: i % 3 === 0 ? ['mem_2'] : [],
              ts: 1765800000000 + i,
              reactions: '',
              replyCount: i % 5,
              seq: i + 1,
            },
          },
        });
        break;
      case 2:
      case 3:
      case 4:
        out.push({
          cursor,
          typing: { conversationId: 'conv_' + (i % 7), memberId: 'mem_' + (i % 13) },
        });
        break;
      case 5:
        out.push({ cursor, presenceUpdate: { memberId: 'mem_' + (i % 13), status: 1 + (i % 6) } });
        break;
      case 6:
        out.push({
          cursor,
          reactionToggled: {
            conversationId: 'conv_1',
            messageId: 'msg_' + (i - 3),
            memberId: 'mem_4',
            emoji: '👍',
            added: true,
          },
        });
        break;
      default:
        out.push({
          cursor,
          conversationRead: {
            conversationId: 'conv_' + (i % 7),
            memberId: 'mem_1',
            lastReadAt: 1765800000000 + i,
            unread: false,
          },
        });
    }
  }
  return out;
}

const N = 2000;
const frames = sampleEvents(N).map((e) => Frame.encode(Frame.fromObject(e)).finish());
const expected = frames.map((b) =>
  mapFrame(Frame.toObject(Frame.decode(b), { longs: Number, defaults: false }) as O),
);
const texts = expected.map((e) => JSON.stringify(e));

// Both paths must agree before they are timed.
frames.forEach((b, i) => {
  const got = JSON.stringify(decodeFrame(b));
  const want = JSON.stringify(expected[i]);
  if (got !== want) throw new Error(`decoders disagree on frame ${i}:\n${got}\n${want}`);
});

// The three paths run in alternation, round after round, so that a busy machine slows them
// alike; each figure is the median round.
function measure(paths: [string, () => void][], rounds = 120): number[] {
  for (let i = 0; i < 30; i++) for (const [, fn] of paths) fn(); // warm-up
  const samples: number[][] = paths.map(() => []);
  for (let r = 0; r < rounds; r++) {
    paths.forEach(([, fn], i) => {
      const t = process.hrtime.bigint();
      fn();
      samples[i]!.push(Number(process.hrtime.bigint() - t) / 1e6);
    });
  }
  return samples.map((list, i) => {
    list.sort((a, b) => a - b);
    const median = list[list.length >> 1]!;
    const rate = ((N / median) * 1000) / 1e6;
    console.log(
      `${paths[i]![0].padEnd(34)} ${median.toFixed(3)} ms per ${N} frames (${rate.toFixed(2)} M frames/s)`,
    );
    return median;
  });
}

let sink = 0;
const [hand, pbjs] = measure([
  [
    'hand-written decoder',
    () => {
      for (const b of frames) sink += decodeFrame(b).type.length;
    },
  ],
  [
    'protobufjs decode + mapping',
    () => {
      for (const b of frames) {
        const o = Frame.toObject(Frame.decode(b), { longs: Number, defaults: false }) as O;
        sink += mapFrame(o).type.length;
      }
    },
  ],
  [
    'JSON.parse of the text form (ref.)',
    () => {
      for (const t of texts) sink += (JSON.parse(t) as LiveEvent).type.length;
    },
  ],
]) as [number, number, number];
console.log(
  `ratio protobufjs+mapping / hand-written: ${(pbjs / hand).toFixed(2)}x (target at least 1.5x)`,
);
if (sink < 0) console.log(sink);
