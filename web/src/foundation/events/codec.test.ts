// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { compareCursors, isCursor } from './cursor';
import { CodecError, decodeFrame } from './frameDecoder';
import { encode, type Field } from './wireWriter';

describe('cursors', () => {
  it.each(['0-0', '18446744073709551615-1', '7-3', '1-18446744073709551615'])(
    '%s is a cursor',
    (c) => expect(isCursor(c)).toBe(true),
  );
  it.each(['01-1', '-1-2', '1-', '1-2-3', '18446744073709551616-0', '', 'a-b', ' 1-2', 5])(
    '%s is not a cursor',
    (c) => expect(isCursor(c)).toBe(false),
  );
  it('orders by the first part, then the second, numerically', () => {
    expect(compareCursors('10-1', '9-99')).toBeGreaterThan(0);
    expect(compareCursors('5-10', '5-9')).toBeGreaterThan(0);
    expect(compareCursors('5-9', '5-9')).toBe(0);
    expect(compareCursors('18446744073709551614-5', '18446744073709551615-0')).toBeLessThan(0);
  });
});

const frame = (body: number, fields: Field[], cursor?: string) =>
  encode([...(cursor ? ([[1, 's', cursor]] as Field[]) : []), [body, 'm', fields]]);

describe('frame decoder: bodies', () => {
  it.each<[string, Uint8Array, Record<string, unknown>]>([
    [
      'hello with resume support',
      frame(10, [
        [1, 's', 'm1'],
        [2, 's', 'u1'],
        [3, 's', 'c1'],
        [3, 's', 'c2'],
        [
          4,
          'm',
          [
            [1, 'v', 1],
            [2, 'v', 1],
            [3, 's', 'w1'],
            [4, 's', '9-1'],
          ],
        ],
      ]),
      {
        type: 'hello',
        memberId: 'm1',
        userId: 'u1',
        subscribedConversations: ['c1', 'c2'],
        rt: { v: 1, resume: true, workspaceId: 'w1', cursor: '9-1' },
      },
    ],
    [
      'hello without rt',
      frame(10, []),
      { type: 'hello', memberId: '', userId: '', subscribedConversations: [] },
    ],
    [
      'hello with an empty rt',
      frame(10, [[4, 'm', []]]),
      {
        type: 'hello',
        memberId: '',
        userId: '',
        subscribedConversations: [],
        rt: { v: 0, resume: false, workspaceId: '', cursor: null },
      },
    ],
    [
      'resume.ok',
      frame(11, [
        [1, 'v', 4],
        [2, 's', '3-2'],
      ]),
      { type: 'resume.ok', replayed: 4, cursor: '3-2' },
    ],
    [
      'resume.resync',
      frame(12, [[1, 's', 'too_old']]),
      { type: 'resume.resync', reason: 'too_old', cursor: null },
    ],
    ['ping', frame(13, []), { type: 'ping' }],
    [
      'message.new',
      frame(
        20,
        [
          [1, 's', 'c1'],
          [
            2,
            'm',
            [
              [1, 's', 'msg1'],
              [2, 's', 'c1'],
              [3, 's', 'm1'],
              [5, 's', 'héllo **there** 👋'],
              [6, 's', '[{"id":"f1"}]'],
              [7, 's', 'm2'],
              [8, 'v', 1700000000123],
              [9, 's', '[{"emoji":"👍","memberId":"m2"}]'],
              [10, 'v', 2],
              [11, 'v', 42],
            ],
          ],
        ],
        '12-0',
      ),
      {
        type: 'message.new',
        _c: '12-0',
        conversationId: 'c1',
        message: {
          id: 'msg1',
          conversationId: 'c1',
          memberId: 'm1',
          parentId: null,
          bodyMd: 'héllo **there** 👋',
          attachmentsJson: [{ id: 'f1' }],
          mentions: ['m2'],
          ts: '2023-11-14T22:13:20.123Z',
          reactions: [{ emoji: '👍', memberId: 'm2' }],
          replyCount: 2,
          seq: 42,
        },
      },
    ],
    [
      'message.new with absent fields',
      frame(20, [[2, 'm', [[4, 's', 'root1']]]]),
      {
        type: 'message.new',
        conversationId: '',
        message: {
          id: '',
          conversationId: '',
          memberId: '',
          parentId: 'root1',
          bodyMd: '',
          attachmentsJson: [],
          mentions: [],
          ts: '1970-01-01T00:00:00.000Z',
          reactions: [],
          replyCount: 0,
        },
      },
    ],
    [
      'message.edited',
      frame(21, [
        [1, 's', 'c'],
        [2, 's', 'm'],
        [3, 's', 'new'],
        [4, 'v', 1000],
      ]),
      {
        type: 'message.edited',
        conversationId: 'c',
        messageId: 'm',
        bodyMd: 'new',
        editedAt: '1970-01-01T00:00:01.000Z',
      },
    ],
    [
      'message.deleted',
      frame(22, [
        [1, 's', 'c'],
        [2, 's', 'm'],
      ]),
      { type: 'message.deleted', conversationId: 'c', messageId: 'm' },
    ],
    [
      'reaction.toggled',
      frame(23, [
        [1, 's', 'c'],
        [2, 's', 'm'],
        [3, 's', 'p'],
        [4, 's', '🎉'],
        [5, 'v', 1],
      ]),
      {
        type: 'reaction.toggled',
        conversationId: 'c',
        messageId: 'm',
        memberId: 'p',
        emoji: '🎉',
        added: true,
      },
    ],
    [
      'typing',
      frame(
        24,
        [
          [1, 's', 'c'],
          [2, 's', 'p'],
        ],
        '7-3',
      ),
      { type: 'typing', _c: '7-3', conversationId: 'c', memberId: 'p' },
    ],
    [
      'presence.update',
      frame(25, [
        [1, 's', 'p'],
        [2, 'v', 4],
      ]),
      { type: 'presence.update', memberId: 'p', status: 'working' },
    ],
    [
      'presence.update, unknown status',
      frame(25, [
        [1, 's', 'p'],
        [2, 'v', 7],
      ]),
      { type: 'presence.update', memberId: 'p', status: null },
    ],
    [
      'conversation.read',
      frame(26, [
        [1, 's', 'c'],
        [2, 's', 'p'],
        [4, 'v', 1],
      ]),
      {
        type: 'conversation.read',
        conversationId: 'c',
        memberId: 'p',
        lastReadAt: null,
        unread: true,
      },
    ],
    [
      'agent.run.started',
      frame(27, [
        [2, 's', 'a'],
        [3, 's', 'Ada'],
        [5, 's', 'r1'],
        [6, 's', 'mention'],
      ]),
      {
        type: 'agent.run.started',
        conversationId: null,
        agentId: 'a',
        agentName: 'Ada',
        agentHandle: null,
        runId: 'r1',
        trigger: 'mention',
      },
    ],
    [
      'agent.run.finished',
      frame(28, [
        [1, 's', 'c'],
        [2, 's', 'a'],
        [3, 's', 'r1'],
        [4, 's', 'ok'],
      ]),
      { type: 'agent.run.finished', conversationId: 'c', agentId: 'a', runId: 'r1', status: 'ok' },
    ],
    [
      'generic body',
      frame(
        99,
        [
          [1, 's', 'task.new'],
          [2, 's', '{"type":"task.new","task":{"id":"t1"}}'],
        ],
        '2-2',
      ),
      { type: 'task.new', task: { id: 't1' }, _c: '2-2' },
    ],
  ])('%s', (_name, bytes, expected) => {
    expect(decodeFrame(bytes)).toEqual(expected);
  });

  it('takes the last of several bodies and skips fields outside the schema', () => {
    const bytes = encode([
      [13, 'm', []],
      [7, 'v', 5],
      [8, 'raw', 1, new Uint8Array(8)],
      [9, 'raw', 5, new Uint8Array(4)],
      [50, 's', 'ignored'],
      [
        24,
        'm',
        [
          [1, 's', 'c'],
          [2, 's', 'p'],
          [9, 'v', 3],
        ],
      ],
    ]);
    expect(decodeFrame(bytes)).toEqual({ type: 'typing', conversationId: 'c', memberId: 'p' });
  });

  it("reads long varints as 64-bit two's complement", () => {
    expect(decodeFrame(frame(11, [[1, 'v', 2n ** 53n]])).replayed).toBe(2 ** 53);
    expect(decodeFrame(frame(11, [[1, 'v', -1n]])).replayed).toBe(-1);
  });

  it.each([
    ['beyond year 9999', 253402300800000],
    ['not a valid time', 2n ** 62n],
  ])('a time %s becomes none', (_n, ms) => {
    const ev = decodeFrame(frame(21, [[4, 'v', ms]]));
    expect(ev.editedAt).toBeNull();
  });
});

describe('frame decoder: refusals', () => {
  const bad = (bytes: number[] | Uint8Array) =>
    (() => {
      try {
        decodeFrame(bytes instanceof Uint8Array ? bytes : Uint8Array.from(bytes));
      } catch (e) {
        return e;
      }
      return null;
    })() as CodecError | null;

  it.each<[string, number[] | Uint8Array, string, string]>([
    ['only a cursor', encode([[1, 's', '7-3']]), 'empty', 'frame has no known body'],
    ['nothing at all', [], 'empty', 'frame has no known body'],
    ['unknown bodies only', encode([[14, 'm', []]]), 'empty', 'frame has no known body'],
    ['a zero tag', [0x00], 'malformed', 'bad tag'],
    ['a truncated varint', [0x38, 0x80], 'malformed', 'truncated varint'],
    [
      'a varint whose 10th byte is above 1',
      [0x38, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x02],
      'malformed',
      'varint overflow',
    ],
    ['a length past the end', [0x0a, 0x05, 0x61], 'malformed', 'length out of range'],
    ['a short fixed64', [0x39, 1, 2, 3], 'malformed', 'truncated fixed64'],
    ['a short fixed32', [0x3d, 1, 2], 'malformed', 'truncated fixed32'],
    ['wire type 3', [0x3b], 'malformed', 'unsupported wire type 3'],
    ['wire type 6', [0x3e], 'malformed', 'unsupported wire type 6'],
    [
      'a body with the wrong wire type',
      [0xa0, 0x01, 0x01],
      'malformed',
      'field 20 has wire type 0',
    ],
    [
      'a body field with the wrong wire type',
      frame(24, [[1, 'v', 3]]),
      'malformed',
      'field 1 has wire type 0',
    ],
    [
      'invalid UTF-8',
      encode([
        [1, 'raw', 2, Uint8Array.from([2, 0xc3, 0x28])],
        [13, 'm', []],
      ]),
      'malformed',
      'invalid UTF-8',
    ],
    [
      'a bad JSON list',
      frame(20, [[2, 'm', [[6, 's', '[oops']]]]),
      'bad_json',
      'a JSON list field does not parse',
    ],
    [
      'a generic body with invalid JSON',
      frame(99, [[2, 's', '{']]),
      'bad_json',
      'generic event carries invalid JSON',
    ],
    [
      'a generic body holding a list',
      frame(99, [[2, 's', '[1,2]']]),
      'bad_json',
      'generic event is not an object',
    ],
    [
      'a generic body holding null',
      frame(99, [[2, 's', 'null']]),
      'bad_json',
      'generic event is not an object',
    ],
    [
      'a generic body without JSON',
      frame(99, []),
      'bad_json',
      'generic event carries invalid JSON',
    ],
  ])('%s', (_name, bytes, kind, message) => {
    const e = bad(bytes);
    expect(e).toBeInstanceOf(CodecError);
    expect(e!.kind).toBe(kind);
    expect(e!.message).toBe(message);
  });
});
