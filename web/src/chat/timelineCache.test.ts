import { describe, expect, it } from 'vitest';
import {
  appendMessage,
  applyMessageEvent,
  groupMessages,
  mergeLatestPage,
  messagePageQuery,
  messageTimeText,
  olderCursor,
  visibleMessages,
} from './timelineCache';
import { entry, ids, msg, page } from './testFixtures';
import type { TimelineData } from './types';

const seqs = (from: number, to: number) => {
  const out = [];
  for (let s = from; s <= to; s++) out.push(msg(`m${s}`, s));
  return out;
};

describe('mergeLatestPage', () => {
  const older = page(seqs(1, 5), true);
  const newest = page(seqs(6, 10), true);
  const cached = entry(older, newest);
  const local = msg('tmp_abc');

  const cases: {
    name: string;
    current: TimelineData | undefined;
    snapshot: TimelineData | undefined;
    fresh: ReturnType<typeof page>;
    ids: string[];
    hasMore: boolean;
  }[] = [
    {
      name: 'empty current value gives the fresh page',
      current: undefined,
      snapshot: undefined,
      fresh: page(seqs(6, 8), true),
      ids: ['m6', 'm7', 'm8'],
      hasMore: true,
    },
    {
      name: 'overlapping history keeps older pages and takes the first cached page hasMore',
      current: cached,
      snapshot: cached,
      fresh: page(seqs(8, 12), true),
      ids: ['m1', 'm2', 'm3', 'm4', 'm5', 'm6', 'm7', 'm8', 'm9', 'm10', 'm11', 'm12'],
      hasMore: true,
    },
    {
      name: 'history reaching exactly to lo (h + 1 = lo) counts as no gap',
      current: entry(page(seqs(1, 5), false)),
      snapshot: entry(page(seqs(1, 5), false)),
      fresh: page(seqs(6, 9), true),
      ids: ['m1', 'm2', 'm3', 'm4', 'm5', 'm6', 'm7', 'm8', 'm9'],
      hasMore: false,
    },
    {
      name: 'a gap drops older history',
      current: cached,
      snapshot: cached,
      fresh: page(seqs(20, 24), true),
      ids: ['m20', 'm21', 'm22', 'm23', 'm24'],
      hasMore: true,
    },
    {
      name: 'a gap keeps unsent local copies at the end',
      current: entry(older, page([...seqs(6, 10), local], true)),
      snapshot: entry(older, page([...seqs(6, 10), local], true)),
      fresh: page(seqs(20, 24), true),
      ids: ['m20', 'm21', 'm22', 'm23', 'm24', 'tmp_abc'],
      hasMore: true,
    },
    {
      name: 'a message that arrived during the fetch and is newer than the page survives',
      current: entry(older, page(seqs(6, 13), true)),
      snapshot: cached,
      fresh: page(seqs(8, 12), true),
      ids: ['m1', 'm2', 'm3', 'm4', 'm5', 'm6', 'm7', 'm8', 'm9', 'm10', 'm11', 'm12', 'm13'],
      hasMore: true,
    },
    {
      name: 'a cached message inside the page range but missing from it was deleted: dropped',
      current: entry(page([...seqs(1, 9), msg('gone', 9.5)], true)),
      snapshot: entry(page([...seqs(1, 9), msg('gone', 9.5)], true)),
      fresh: page(seqs(6, 10), true),
      ids: ['m1', 'm2', 'm3', 'm4', 'm5', 'm6', 'm7', 'm8', 'm9', 'm10'],
      hasMore: true,
    },
    {
      name: 'a fresh page without more history replaces everything',
      current: cached,
      snapshot: cached,
      fresh: page(seqs(1, 4), false),
      ids: ['m1', 'm2', 'm3', 'm4'],
      hasMore: false,
    },
    {
      name: 'an unnumbered page keeps only itself plus new arrivals and local copies',
      current: entry(page([msg('a'), msg('b'), msg('late'), local], true)),
      snapshot: entry(page([msg('a'), msg('b')], true)),
      fresh: page([msg('b'), msg('c')], true),
      ids: ['b', 'c', 'late', 'tmp_abc'],
      hasMore: true,
    },
    {
      name: 'an empty fresh page keeps local copies and live arrivals only',
      current: entry(page([...seqs(1, 3), local], false)),
      snapshot: entry(page(seqs(1, 2), false)),
      fresh: page([], false),
      ids: ['m3', 'tmp_abc'],
      hasMore: false,
    },
  ];

  it.each(cases)('$name', (c) => {
    const out = mergeLatestPage(c.current, c.fresh, c.snapshot);
    expect(out.pages).toHaveLength(1);
    expect(out.pageParams).toEqual([null]);
    expect(ids(out)).toEqual(c.ids);
    expect(out.pages[0]!.hasMore).toBe(c.hasMore);
  });
});

describe('page cursors', () => {
  it.each([
    { p: page([msg('a', 7)], true), want: { beforeSeq: 7 }, q: 'limit=50&beforeSeq=7' },
    {
      p: page([msg('a', 0)], true),
      want: { before: '2026-01-01T10:00:00.000Z' },
      q: 'limit=50&before=2026-01-01T10%3A00%3A00.000Z',
    },
    {
      p: page([msg('a', 1.5)], true),
      want: { before: '2026-01-01T10:00:00.000Z' },
      q: 'limit=50&before=2026-01-01T10%3A00%3A00.000Z',
    },
    { p: page([msg('a', 3)], false), want: null, q: 'limit=50' },
    { p: page([msg('a', undefined, { ts: '' })], true), want: null, q: 'limit=50' },
  ])('cursor of $p.messages.0.seq / hasMore $p.hasMore', ({ p, want, q }) => {
    expect(olderCursor(p)).toEqual(want);
    expect(messagePageQuery(null, olderCursor(p))).toBe(q);
  });
  it('puts parent_id first for a thread', () => {
    expect(messagePageQuery('r1', { beforeSeq: 4 })).toBe('parent_id=r1&limit=50&beforeSeq=4');
  });
});

describe('live message events on an entry', () => {
  const base = entry(page([msg('root', 1), msg('m2', 2)], false));
  it.each([
    {
      name: 'a thread reply raises the root replyCount in the top-level entry',
      root: null,
      ev: {
        type: 'message.new',
        conversationId: 'c1',
        message: msg('r1', 3, { parentId: 'root' }),
      },
      check: (d: TimelineData) => expect(d.pages[0]!.messages[0]!.replyCount).toBe(1),
    },
    {
      name: 'a thread reply is appended to its thread entry',
      root: 'root',
      ev: {
        type: 'message.new',
        conversationId: 'c1',
        message: msg('r1', 3, { parentId: 'root' }),
      },
      check: (d: TimelineData) => expect(ids(d)).toEqual(['root', 'm2', 'r1']),
    },
    {
      name: 'a top-level message is ignored by a thread entry',
      root: 'root',
      ev: { type: 'message.new', conversationId: 'c1', message: msg('x', 3) },
      check: (d: TimelineData) => expect(d).toBe(base),
    },
    {
      name: 'edit sets body and editedAt',
      root: null,
      ev: {
        type: 'message.edited',
        conversationId: 'c1',
        messageId: 'm2',
        bodyMd: 'new',
        editedAt: 'T',
      },
      check: (d: TimelineData) =>
        expect(d.pages[0]!.messages[1]).toMatchObject({ bodyMd: 'new', editedAt: 'T' }),
    },
    {
      name: 'delete removes the row',
      root: null,
      ev: { type: 'message.deleted', conversationId: 'c1', messageId: 'm2' },
      check: (d: TimelineData) => expect(ids(d)).toEqual(['root']),
    },
    {
      name: 'reaction toggled on twice leaves one reaction',
      root: null,
      ev: {
        type: 'reaction.toggled',
        conversationId: 'c1',
        messageId: 'm2',
        memberId: 'u2',
        emoji: '👍',
        added: true,
      },
      check: (d: TimelineData) => {
        const again = applyMessageEvent(d, 'c1', null, {
          type: 'reaction.toggled',
          conversationId: 'c1',
          messageId: 'm2',
          memberId: 'u2',
          emoji: '👍',
          added: true,
        })!;
        expect(again.pages[0]!.messages[1]!.reactions).toEqual([{ emoji: '👍', memberId: 'u2' }]);
      },
    },
    {
      name: 'unpin clears pinnedBy',
      root: null,
      ev: {
        type: 'message.pinned',
        conversationId: 'c1',
        messageId: 'm2',
        memberId: 'u2',
        pinnedAt: null,
      },
      check: (d: TimelineData) =>
        expect(d.pages[0]!.messages[1]).toMatchObject({ pinnedAt: null, pinnedBy: null }),
    },
    {
      name: 'another conversation changes nothing',
      root: null,
      ev: { type: 'message.deleted', conversationId: 'c2', messageId: 'm2' },
      check: (d: TimelineData) => expect(d).toBe(base),
    },
  ])('$name', ({ root, ev, check }) => {
    check(applyMessageEvent(base, 'c1', root, ev)!);
  });

  it('edits of an uncached entry change nothing; a new message creates a one-page entry', () => {
    expect(
      applyMessageEvent(undefined, 'c1', null, {
        type: 'message.edited',
        conversationId: 'c1',
        messageId: 'x',
      }),
    ).toBeUndefined();
    const created = applyMessageEvent(undefined, 'c1', null, {
      type: 'message.new',
      conversationId: 'c1',
      message: msg('n', 1),
    });
    expect(created).toEqual(entry(page([msg('n', 1)], false)));
  });

  it('appendMessage skips an id cached on any page', () => {
    const d = entry(page([msg('a', 1)], true), page([msg('b', 2)], false));
    expect(appendMessage(d, msg('a', 1))).toBe(d);
  });
});

describe('visible rows', () => {
  it('hide deleted messages and a local copy whose server copy is already listed', () => {
    const list = [
      msg('a', 1, { memberId: 'me1', bodyMd: 'hi' }),
      msg('gone', 2, { deletedAt: 'T' }),
      msg('tmp_x', undefined, { memberId: 'me', bodyMd: 'hi' }),
      msg('tmp_y', undefined, { memberId: 'me', bodyMd: 'hi' }),
      msg('tmp_z', undefined, { memberId: 'me', bodyMd: 'other' }),
    ];
    expect(visibleMessages(list, 'me1').map((m) => m.id)).toEqual(['a', 'tmp_y', 'tmp_z']);
    expect(visibleMessages(list, null).map((m) => m.id)).toEqual(['a', 'tmp_x', 'tmp_y', 'tmp_z']);
  });
});

describe('grouping', () => {
  const t0 = Date.parse('2026-01-01T10:00:00Z');
  const at = (ms: number) => new Date(t0 + ms).toISOString();
  it.each([
    { name: '4 min 59 s apart are grouped', b: msg('b', 2, { ts: at(299_000) }), want: true },
    { name: '5 min apart are not', b: msg('b', 2, { ts: at(300_000) }), want: false },
    {
      name: 'another author is not',
      b: msg('b', 2, { ts: at(1000), memberId: 'u2' }),
      want: false,
    },
    {
      name: 'a thread reply after a top-level message is not',
      b: msg('b', 2, { ts: at(1000), parentId: 'x' }),
      want: false,
    },
  ])('$name', ({ b, want }) => {
    expect(groupMessages([msg('a', 1, { ts: at(0) }), b])).toEqual([false, want]);
  });
});

describe('messageTimeText', () => {
  const now = new Date(2026, 5, 15, 12, 0);
  it.each([
    { ts: new Date(2026, 5, 15, 9, 5), want: '09:05' },
    { ts: new Date(2026, 5, 14, 23, 59), want: '1d ago' },
    { ts: new Date(2026, 5, 9, 8, 0), want: '6d ago' },
    { ts: new Date(2026, 5, 8, 8, 0), want: 'Jun 8' },
    { ts: new Date(2025, 11, 31, 8, 0), want: 'Dec 31, 2025' },
  ])('$want', ({ ts, want }) => {
    expect(messageTimeText(ts.toISOString(), now)).toBe(want);
  });
});
