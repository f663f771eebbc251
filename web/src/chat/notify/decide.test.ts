import { describe, expect, it } from 'vitest';
import {
  badgeCount,
  decideNotification,
  notificationText,
  openConversationOf,
  type DecisionContext,
} from './decide';

const convs: Record<
  string,
  { kind: string; name: string | null; muted: boolean; memberIds: string[] }
> = {
  ch1: { kind: 'channel', name: 'general', muted: false, memberIds: ['me', 'ana'] },
  dm1: { kind: 'dm', name: null, muted: false, memberIds: ['me', 'ana'] },
  quiet: { kind: 'channel', name: 'random', muted: true, memberIds: ['me', 'ana'] },
  noname: { kind: 'channel', name: null, muted: false, memberIds: ['me'] },
};

function ctx(over: Partial<DecisionContext> = {}): DecisionContext {
  return {
    meMemberId: 'me',
    workspaceId: 'ws1',
    windowFocused: false,
    openConversationId: null,
    conversation: (id) => convs[id] ?? null,
    memberName: (id) => (id === 'ana' ? 'Ana' : null),
    ...over,
  };
}

function msg(conversationId: string, over: Record<string, unknown> = {}) {
  return {
    type: 'message.new',
    conversationId,
    message: { id: 'm1', memberId: 'ana', bodyMd: 'hi @me', mentions: ['me'], ...over },
  };
}

describe('decideNotification', () => {
  it.each([
    [
      'another event type',
      { type: 'message.edited', conversationId: 'ch1' },
      ctx(),
      'not_a_message',
    ],
    [
      'a message that is not an object',
      { type: 'message.new', conversationId: 'ch1', message: 'x' },
      ctx(),
      'malformed',
    ],
    [
      'a message without a sender',
      { type: 'message.new', conversationId: 'ch1', message: { id: 'm1' } },
      ctx(),
      'malformed',
    ],
    [
      'no conversation id',
      { type: 'message.new', message: { id: 'm1', memberId: 'ana' } },
      ctx(),
      'malformed',
    ],
    ['signed out', msg('dm1'), ctx({ meMemberId: null }), 'no_identity'],
    ['no current workspace', msg('dm1'), ctx({ workspaceId: null }), 'no_identity'],
    ['one’s own message', msg('dm1', { memberId: 'me' }), ctx(), 'own'],
    ['a deleted message', msg('dm1', { deletedAt: '2026-01-01T00:00:00Z' }), ctx(), 'deleted'],
    ['a conversation not in the cache', msg('nope'), ctx(), 'unknown_conversation'],
    ['a muted conversation', msg('quiet'), ctx(), 'muted'],
    [
      'a channel message mentioning someone else',
      msg('ch1', { mentions: ['bo'] }),
      ctx(),
      'not_addressed',
    ],
    [
      'a channel message without mentions',
      msg('ch1', { mentions: undefined }),
      ctx(),
      'not_addressed',
    ],
    [
      'a body of only markup and no attachment',
      msg('dm1', { bodyMd: '![](x.png)' }),
      ctx(),
      'empty',
    ],
  ])('skips %s', (_name, ev, c, reason) => {
    expect(decideNotification(ev, c)).toEqual({ action: 'skip', reason });
  });

  it('shows a direct message without any mention', () => {
    expect(decideNotification(msg('dm1', { mentions: [], bodyMd: '**lunch?**' }), ctx())).toEqual({
      action: 'show',
      title: 'Ana',
      body: 'lunch?',
      link: 'parlette://c/ws1/dm1/m1',
      tag: 'dm1',
    });
  });

  it('keeps the open conversation in the app only while the window has focus', () => {
    const open = { openConversationId: 'ch1' };
    expect(decideNotification(msg('ch1'), ctx({ ...open, windowFocused: true }))).toEqual({
      action: 'inapp',
    });
    expect(decideNotification(msg('ch1'), ctx({ ...open, windowFocused: false })).action).toBe(
      'show',
    );
    expect(decideNotification(msg('ch1'), ctx({ windowFocused: true })).action).toBe('show');
  });

  it.each([
    ['a known sender in a named channel', 'ch1', 'ana', 'Ana · #general'],
    ['an unknown sender in a named channel', 'ch1', 'ghost', 'Parlette · #general'],
    ['an unknown sender in a direct conversation', 'dm1', 'ghost', 'Parlette'],
    ['a channel without a name', 'noname', 'ana', 'Ana'],
  ])('titles %s', (_name, conv, sender, title) => {
    const d = decideNotification(msg(conv, { memberId: sender }), ctx());
    expect(d).toMatchObject({ action: 'show', title });
  });

  it.each([
    ['an image’s alternative text', { bodyMd: '![the chart](c.png)' }, 'the chart'],
    [
      'the first attachment’s name when the body is empty',
      { bodyMd: '![](c.png)', attachmentsJson: [{ name: 'report.pdf' }, { name: 'b.txt' }] },
      '📎 report.pdf',
    ],
    [
      'an absent body with an attachment',
      { bodyMd: undefined, attachmentsJson: [{ name: 'a.png' }] },
      '📎 a.png',
    ],
  ])('bodies: %s', (_name, over, body) => {
    expect(decideNotification(msg('dm1', over), ctx())).toMatchObject({ action: 'show', body });
  });

  it('leaves the message id out of a link it would make invalid', () => {
    const long = 'm'.repeat(65);
    expect(decideNotification(msg('dm1', { id: long }), ctx())).toMatchObject({
      link: 'parlette://c/ws1/dm1',
    });
    expect(decideNotification(msg('dm1', { id: 'm'.repeat(64) }), ctx())).toMatchObject({
      link: 'parlette://c/ws1/dm1/' + 'm'.repeat(64),
    });
  });
});

describe('notificationText', () => {
  it.each([
    ['```js\nconst a = 1;\n```\nafter', 'const a = 1; after'],
    ['<b>bold</b> <img src=x onerror=alert(1)>tag', 'bold tag'],
    ['see [the docs](https://x.test/a) and ![pic](p.png)', 'see the docs and pic'],
    ['run `npm test` now', 'run npm test now'],
    ['## Heading\n> quoted\n- item\n2. second', 'Heading quoted item second'],
    ['**strong** __under__ ~~gone~~ *em* _it_', 'strong under gone em it'],
    // Underscores inside words are not emphasis.
    ['snake_case_name and __init__x', 'snake_case_name and __init__x'],
    ['  many\n\n  spaces\t here ', 'many spaces here'],
    ['', ''],
  ])('%j → %j', (input, out) => {
    expect(notificationText(input)).toBe(out);
  });
});

describe('badgeCount', () => {
  it('counts unread direct messages and mentions elsewhere, never muted or archived ones', () => {
    expect(
      badgeCount([
        { kind: 'dm', unreadCount: 3, unreadMentions: 0 },
        { kind: 'channel', unreadCount: 10, unreadMentions: 2 },
        { kind: 'group', unreadCount: 4, unreadMentions: 1 },
        { kind: 'dm', unreadCount: 5, muted: true },
        { kind: 'channel', unreadMentions: 7, archived: true },
        { kind: 'channel' },
      ]),
    ).toBe(6);
    expect(badgeCount(undefined)).toBe(0);
    expect(badgeCount([])).toBe(0);
  });
});

describe('openConversationOf', () => {
  const list = [
    { id: 'ch1', kind: 'channel', memberIds: ['me', 'ana'] },
    { id: 'dm-bo', kind: 'dm', memberIds: ['bo', 'ana'] },
    { id: 'dm-ana', kind: 'dm', memberIds: ['me', 'ana'] },
    { id: 'self', kind: 'dm', memberIds: ['me'] },
  ];
  it.each([
    ['/c/ch1', 'me', 'ch1'],
    ['/c/ch9/extra', 'me', 'ch9'],
    ['/c/', 'me', null],
    ['/d/ana', 'me', 'dm-ana'],
    ['/d/me', 'me', 'self'],
    ['/d/ana', null, null],
    ['/d/zed', 'me', null],
    ['/files', 'me', null],
  ])('%s as %s → %s', (path, me, id) => {
    expect(openConversationOf(path, list, me)).toBe(id);
  });
});
