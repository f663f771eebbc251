import { describe, expect, it } from 'vitest';
import {
  applyNewMessage,
  applyNotificationEvent,
  badgeText,
  buildDmList,
  findDirectConversation,
  groupNotifications,
  normalizeChannelName,
  relativeTime,
} from './conversationList';
import type { Conversation, DirectoryMember, InboxNotification } from './types';

const conv = (id: string, extra: Partial<Conversation> = {}): Conversation => ({
  id,
  kind: 'channel',
  name: id,
  muted: false,
  archived: false,
  memberIds: [],
  lastMessageAt: null,
  ...extra,
});

describe('unread counters from message.new', () => {
  const list = { conversations: [conv('c1', { unreadCount: 2 }), conv('c2', { muted: true })] };
  const ev = (conversationId: string, message: Record<string, unknown>) => ({
    type: 'message.new',
    conversationId,
    message,
  });
  const NOW = '2026-01-01T00:00:00.000Z';
  it.each([
    {
      name: 'someone else raises the count',
      ev: ev('c1', { memberId: 'u2', mentions: [] }),
      me: 'me',
      want: [3, 0, NOW],
    },
    {
      name: 'a mention raises both',
      ev: ev('c1', { memberId: 'u2', mentions: ['me'] }),
      me: 'me',
      want: [3, 1, NOW],
    },
    {
      name: 'own message leaves it',
      ev: ev('c1', { memberId: 'me', mentions: ['me'] }),
      me: 'me',
      want: [2, undefined, null],
    },
    {
      name: 'a thread reply leaves it',
      ev: ev('c1', { memberId: 'u2', parentId: 'r' }),
      me: 'me',
      want: [2, undefined, null],
    },
    {
      name: 'unknown own id: counts, no mention matches',
      ev: ev('c1', { memberId: 'me', mentions: ['me'] }),
      me: null,
      want: [3, 0, NOW],
    },
  ])('$name', ({ ev: e, me, want }) => {
    const c = applyNewMessage(list, e, me, NOW).conversations[0]!;
    expect([c.unreadCount, c.unreadMentions, c.lastMessageAt]).toEqual(want);
  });
  it('a muted conversation keeps its counters and object identity', () => {
    expect(applyNewMessage(list, ev('c2', { memberId: 'u2' }), 'me', NOW)).toBe(list);
  });
});

describe('channel names', () => {
  it.each([
    ['Launch Party!', 'launch-party-'],
    ['ok_name-1', 'ok_name-1'],
    ['Ünïcode', '-n-code'],
    ['a  b', 'a--b'],
  ])('%s → %s', (input, want) => expect(normalizeChannelName(input)).toBe(want));
});

describe('buildDmList', () => {
  const m = (memberId: string, name: string, kind = 'user'): DirectoryMember => ({
    memberId,
    name,
    handle: name,
    kind,
  });
  const members = [
    m('me', 'Me'),
    m('u1', 'Zed'),
    m('u2', 'amy'),
    m('a1', 'Bot', 'agent'),
    m('u3', 'Bea'),
  ];
  const dms = [
    conv('d-self', { kind: 'dm', memberIds: ['me'], lastMessageAt: '2026-01-05T00:00:00Z' }),
    conv('d1', { kind: 'dm', memberIds: ['me', 'u1'], lastMessageAt: '2026-01-02T00:00:00Z' }),
    conv('d2', { kind: 'dm', memberIds: ['a1', 'me'], lastMessageAt: '2026-01-03T00:00:00Z' }),
  ];
  it('sorts by latest direct message, then by name; never lists oneself', () => {
    const list = buildDmList('me', members, dms);
    expect(list.map((e) => e.memberId)).toEqual(['a1', 'u1', 'u2', 'u3']);
    expect(list[0]).toMatchObject({ agent: true, lastMessageAt: '2026-01-03T00:00:00Z' });
    expect(list[2]).toMatchObject({ agent: false, lastMessageAt: null });
  });
  it('finds the self conversation and a pair conversation', () => {
    expect(findDirectConversation(dms, 'me', 'me')?.id).toBe('d-self');
    expect(findDirectConversation(dms, 'me', 'a1')?.id).toBe('d2');
    expect(findDirectConversation(dms, 'me', 'u2')).toBeUndefined();
  });
});

describe('notifications drawer', () => {
  const n = (
    id: string,
    createdAt: string,
    extra: Partial<InboxNotification> = {},
  ): InboxNotification => ({
    id,
    kind: 'mention',
    title: id,
    readAt: null,
    createdAt,
    ...extra,
  });
  it('groups by conversation, then task, then id, newest group first', () => {
    const groups = groupNotifications([
      n('a', '2026-01-01T10:00:00Z', { conversationId: 'c1' }),
      n('b', '2026-01-01T09:00:00Z', { conversationId: 'c1', readAt: 'x' }),
      n('c', '2026-01-01T11:00:00Z', { taskId: 't1' }),
      n('d', '2026-01-01T08:00:00Z'),
    ]);
    expect(groups.map((g) => [g.key, g.latest.id, g.total, g.unread])).toEqual([
      ['t:t1', 'c', 1, 1],
      ['c:c1', 'a', 2, 1],
      ['n:d', 'd', 1, 1],
    ]);
  });
  it.each([
    [99, '99'],
    [100, '99+'],
    [150, '99+'],
  ])('badge %d → %s', (count, want) => expect(badgeText(count)).toBe(want));
  it.each([
    [30_000, 'just now'],
    [-5_000, 'just now'],
    [3_599_000, '59m'],
    [3_600_000, '1h'],
    [86_399_000, '23h'],
    [2 * 86_400_000, '2d'],
  ])('age %d ms → %s', (age, want) => {
    const now = Date.parse('2026-01-10T00:00:00Z');
    expect(relativeTime(new Date(now - age).toISOString(), now)).toBe(want);
  });
  it('live additions go in front once; a null read marks all', () => {
    const list = [n('a', '2026-01-01T00:00:00Z')];
    const added = applyNotificationEvent(
      list,
      { type: 'notification.new', notification: n('b', 'x') },
      'T',
    )!;
    expect(added.map((x) => x.id)).toEqual(['b', 'a']);
    expect(
      applyNotificationEvent(added, { type: 'notification.new', notification: n('b', 'x') }, 'T'),
    ).toBe(added);
    expect(
      applyNotificationEvent(
        undefined,
        { type: 'notification.new', notification: n('z', 'x') },
        'T',
      ),
    ).toHaveLength(1);
    const read = applyNotificationEvent(
      added,
      { type: 'notification.read', notificationId: null },
      'T',
    )!;
    expect(read.every((x) => x.readAt === 'T')).toBe(true);
  });
});
