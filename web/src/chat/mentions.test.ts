import { describe, expect, it } from 'vitest';
import {
  applyMentionPick,
  extractMentions,
  handleCandidates,
  mentionQueryAt,
  resolveHandle,
  resolveMentions,
  scanMentions,
} from './mentions';

describe('mention tokens', () => {
  it.each([
    { text: 'hi @alice.', want: ['alice'] },
    { text: 'mail bob@example.com', want: [] },
    { text: '(@bob) [@carol] {@dave} <@erin>', want: ['bob', 'carol', 'dave', 'erin'] },
    { text: '"@q1" \'@q2\' \u201c@q3\u201d \u2018@q4', want: ['q1', 'q2', 'q3', 'q4'] },
    { text: '@a is too short', want: [] },
    { text: '@' + 'x'.repeat(40), want: ['x'.repeat(40)] },
    { text: '@' + 'x'.repeat(41), want: [] },
    { text: '@Ｂｏｂ full-width and @ALICE upper', want: ['bob', 'alice'] },
    { text: '@dev-team_ @dev-team', want: ['dev-team'] },
    { text: '@_lead starts with underscore', want: [] },
    { text: '@김철수에게 보냈어', want: ['김철수에게'] },
  ])('$text', ({ text, want }) => {
    expect(extractMentions(text)).toEqual(want);
  });

  it('leaves trailing punctuation out of the token', () => {
    const [t] = scanMentions('ping @alice...');
    expect(t).toMatchObject({ raw: 'alice', start: 5, end: 11 });
  });

  it('accepts > and ; as boundaries only when scanning HTML', () => {
    expect(scanMentions('&quot;@bob', true)).toHaveLength(1);
    expect(scanMentions('x;@bob')).toHaveLength(0);
  });
});

describe('Korean particle candidates', () => {
  it.each([
    { handle: '철수에게', want: ['철수에게', '철수'] },
    { handle: '영희이가', want: ['영희이가', '영희이', '영희'] },
    { handle: '철수님께서', want: ['철수님께서', '철수님', '철수'] },
    { handle: 'ab님', want: ['ab님', 'ab'] },
    { handle: 'a님', want: ['a님'] },
    { handle: 'bob', want: ['bob'] },
  ])('$handle', ({ handle, want }) => {
    expect(handleCandidates(handle)).toEqual(want);
  });

  it('resolves to the first known candidate', () => {
    const known = new Set(['철수']);
    expect(resolveHandle('철수에게', (h) => known.has(h))).toBe('철수');
    expect(resolveHandle('영희에게', (h) => known.has(h))).toBeNull();
  });

  it('resolveMentions expands everyone, skips oneself and lists each id once', () => {
    const dir = [
      { memberId: 'm1', handle: 'Alice' },
      { memberId: 'm2', handle: '철수' },
      { memberId: 'me', handle: 'self' },
    ];
    expect(resolveMentions('@alice @철수에게 @alice @nobody', dir, 'me')).toEqual(['m1', 'm2']);
    expect(resolveMentions('@everyone', dir, 'me')).toEqual(['m1', 'm2']);
  });
});

describe('composer mention menu', () => {
  it.each([
    { text: '@', caret: 1, want: { query: '', at: 0 } },
    { text: 'hi @Al', caret: 6, want: { query: 'al', at: 3 } },
    { text: 'mail x@al', caret: 9, want: null },
    { text: '(@al', caret: 4, want: { query: 'al', at: 1 } },
    { text: '@al ice', caret: 7, want: null },
    { text: '@ＡＬ', caret: 3, want: { query: 'al', at: 0 } },
  ])('$text|caret $caret', ({ text, caret, want }) => {
    expect(mentionQueryAt(text, caret)).toEqual(want);
  });

  it.each([
    { text: 'hi @al', at: 3, want: 'hi @alice ' },
    { text: 'hi @alxx there', at: 3, want: 'hi @alice there' },
    { text: 'hi @al,there', at: 3, want: 'hi @alice ,there' },
    { text: '@', at: 0, want: '@alice ' },
  ])('picking in "$text" gives "$want"', ({ text, at, want }) => {
    expect(applyMentionPick(text, at, 'alice').text).toBe(want);
  });
});
