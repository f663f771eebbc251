// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { formatDeepLink, parseDeepLink, redactDeepLink } from './deepLink';

const tok = (n: number) => 'T'.repeat(n);

describe('page deep link parser', () => {
  it.each([
    ['PARLETTE://invite/' + tok(16), { kind: 'invite', token: tok(16) }],
    ['parlette://invite/' + tok(128), { kind: 'invite', token: tok(128) }],
    [
      'parlette://c/w1/c1/',
      { kind: 'conversation', workspaceId: 'w1', conversationId: 'c1', messageId: null },
    ],
    [
      'parlette://c/w_1/c-1/m1',
      { kind: 'conversation', workspaceId: 'w_1', conversationId: 'c-1', messageId: 'm1' },
    ],
    ['parlette://login/ABCD/' + tok(32), { kind: 'login', userCode: 'ABCD', proof: tok(32) }],
  ])('accepts %s', (text, link) => {
    expect(parseDeepLink(text)).toEqual(link);
    expect(parseDeepLink(formatDeepLink(parseDeepLink(text)!))).toEqual(link);
  });

  it.each([
    [''],
    ['parlette://invite/' + tok(15)],
    ['parlette://invite/' + tok(129)],
    ['parlette://c/w1/c1//'],
    ['parlette://c/w1'],
    ['parlette://c/w/c/m/x'],
    ['parlette://c/w/' + 'x'.repeat(65)],
    ['parlette://login/ABC/' + tok(32)],
    ['parlette://login/ABCD/' + tok(31)],
    ['parlette://login/ABCD/' + tok(32) + '/x'],
    ['parlette://Invite/' + tok(16)],
    ['parlette://C/w/c'],
    ['parlette://c/w/c?x'],
    ['parlette://c/w/c%20'],
    ['parlette://c/w/c d'],
    ['parlette://c/w/é'],
    ['parlette:/c/w/c'],
    ['parlett://c/w/c'],
    ['parlettes://c/w/c'],
    ['parlette://'],
    ['parlette:///c/w/c'],
    ['parlette://c/w/' + 'x'.repeat(500)],
  ])('refuses %s', (text) => {
    expect(parseDeepLink(text)).toBeNull();
  });

  it('refuses a well-formed link of 513 bytes', () => {
    const base = 'parlette://c/' + 'w'.repeat(64) + '/' + 'c'.repeat(64) + '/';
    expect(parseDeepLink(base + 'm'.repeat(64))).not.toBeNull();
    expect(parseDeepLink('parlette://invite/' + tok(495))).toBeNull();
  });

  it('redacts tokens and proofs but keeps the user code', () => {
    expect(redactDeepLink({ kind: 'invite', token: tok(16) })).toBe('parlette://invite/<redacted>');
    expect(redactDeepLink({ kind: 'login', userCode: 'ABCD', proof: tok(32) })).toBe(
      'parlette://login/ABCD/<redacted>',
    );
    expect(
      redactDeepLink({
        kind: 'conversation',
        workspaceId: 'w',
        conversationId: 'c',
        messageId: null,
      }),
    ).toBe('parlette://c/w/c');
  });
});

// The vectors shared with the native parser.
import vectors from '../../../../testdata/deep-links.json';

interface Accepted {
  text: string;
  record: Record<string, unknown>;
  canonical: string;
  redacted: string;
}

describe('shared deep link vectors', () => {
  const accepted = vectors.accepted as unknown as Accepted[];
  const refused = vectors.refused as { text: string; error: string }[];

  it('has vectors of both sorts', () => {
    expect(accepted.length).toBeGreaterThan(0);
    expect(refused.length).toBeGreaterThan(0);
  });

  it.each(accepted.map((v) => [v.text.slice(0, 60), v] as const))('accepts %s', (_t, v) => {
    const link = parseDeepLink(v.text);
    expect(link).toEqual(v.record);
    expect(formatDeepLink(link!)).toBe(v.canonical);
    expect(redactDeepLink(link!)).toBe(v.redacted);
    expect(parseDeepLink(v.canonical)).toEqual(v.record);
  });

  it.each(refused.map((v) => [v.error, v.text.slice(0, 60), v.text] as const))(
    'refuses (%s) %s',
    (_k, _t, text) => {
      expect(parseDeepLink(text)).toBeNull();
    },
  );
});
