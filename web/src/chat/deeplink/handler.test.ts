import { describe, expect, it } from 'vitest';
import { DeepLinkHandler, linkTextHandler, type DeepLinkEnv } from './handler';

const TOKEN = 'tok_0123456789abcdef';
const PROOF = 'p'.repeat(40);

function setup(
  opts: {
    signedIn?: boolean;
    refreshFails?: boolean;
    cached?: Record<string, { kind: string; memberIds: string[] }>;
  } = {},
) {
  const state = {
    signedIn: opts.signedIn ?? true,
    cache: { ...(opts.cached ?? {}) } as Record<string, { kind: string; memberIds: string[] }>,
    server: {} as Record<string, { kind: string; memberIds: string[] }>,
    refreshes: 0,
    paths: [] as string[],
    notices: [] as string[],
    logs: [] as string[],
    proofs: [] as [string, string][],
    awaiting: [] as boolean[],
  };
  const env: DeepLinkEnv = {
    isLoggedIn: () => state.signedIn,
    currentWorkspaceId: () => (state.signedIn ? 'ws1' : null),
    myMemberId: () => (state.signedIn ? 'me' : null),
    conversation: (id) => state.cache[id] ?? null,
    refreshConversations: async () => {
      state.refreshes++;
      if (opts.refreshFails) throw new Error('offline');
      state.cache = { ...state.cache, ...state.server };
    },
    navigate: (p) => state.paths.push(p),
    notice: (k) => state.notices.push(k),
    log: (t) => state.logs.push(t),
    loginProof: (c, p) => state.proofs.push([c, p]),
    awaitingSignIn: (w) => state.awaiting.push(w),
  };
  const handler = new DeepLinkHandler(env);
  const warnings: string[] = [];
  const deliver = linkTextHandler(handler, (t) => warnings.push(t));
  const flush = () => new Promise((r) => setTimeout(r, 0));
  return { state, handler, deliver, warnings, flush };
}

describe('DeepLinkHandler', () => {
  it('holds an invitation across sign-in and logs it redacted', async () => {
    const t = setup({ signedIn: false });
    t.deliver('parlette://invite/' + TOKEN);
    await t.flush();
    expect(t.state.paths).toEqual(['/login']);
    t.state.signedIn = true;
    await t.handler.onLoggedIn();
    expect(t.state.paths).toEqual(['/login', '/invite/' + TOKEN]);
    // The usual landing after sign-in holds back while the link waits, and only then.
    expect(t.state.awaiting).toEqual([true, false]);
    expect(t.state.logs).toEqual([
      'deeplink parlette://invite/<redacted>',
      'deeplink resumed after login parlette://invite/<redacted>',
    ]);
    expect(t.state.logs.join('\n')).not.toContain(TOKEN);
    // Consumed by the first sign-in: a later one opens nothing again.
    await t.handler.onLoggedIn();
    expect(t.state.paths).toHaveLength(2);
  });

  it('opens only the last of two links that arrived while signed out', async () => {
    const t = setup({
      signedIn: false,
      cached: { a: { kind: 'channel', memberIds: [] }, b: { kind: 'channel', memberIds: [] } },
    });
    t.deliver('parlette://c/ws1/a');
    t.deliver('parlette://c/ws1/b');
    await t.flush();
    t.state.signedIn = true;
    await t.handler.onLoggedIn();
    expect(t.state.paths).toEqual(['/login', '/login', '/c/b']);
  });

  it.each([
    ['a channel', { kind: 'channel', memberIds: ['me', 'ana'] }, '/c/x'],
    ['a direct conversation', { kind: 'dm', memberIds: ['me', 'ana'] }, '/d/ana'],
    ['a conversation with oneself', { kind: 'dm', memberIds: ['me'] }, '/d/me'],
    ['a trailing slash', { kind: 'channel', memberIds: [] }, '/c/x', 'parlette://c/ws1/x/m1/'],
  ])('opens %s', async (_name, conv, path, text = 'parlette://c/ws1/x/m1') => {
    const t = setup({ cached: { x: conv } });
    t.deliver(text);
    await t.flush();
    expect(t.state.paths).toEqual([path]);
    expect(t.state.refreshes).toBe(0);
  });

  it('refreshes once for a conversation missing from the cache', async () => {
    const t = setup();
    t.state.server.fresh = { kind: 'channel', memberIds: ['me'] };
    t.deliver('parlette://c/ws1/fresh');
    t.deliver('parlette://c/ws1/unknown');
    await t.flush();
    expect(t.state.refreshes).toBe(2);
    expect(t.state.paths).toEqual(['/c/fresh']);
    expect(t.state.notices).toEqual(['not_found']);
  });

  it('says "not_found" when the refresh itself fails', async () => {
    const t = setup({ refreshFails: true });
    t.deliver('parlette://c/ws1/z');
    await t.flush();
    expect(t.state.refreshes).toBe(1);
    expect(t.state.notices).toEqual(['not_found']);
  });

  it('does not switch teams for a link of another workspace', async () => {
    const t = setup({ cached: { x: { kind: 'channel', memberIds: [] } } });
    t.deliver('parlette://c/ws2/x');
    await t.flush();
    expect(t.state.notices).toEqual(['other_workspace']);
    expect(t.state.paths).toEqual([]);
  });

  it('hands login proofs over signed in or out, without navigating', async () => {
    for (const signedIn of [false, true]) {
      const t = setup({ signedIn });
      t.deliver('parlette://login/ABCD-1234/' + PROOF);
      await t.flush();
      expect(t.state.proofs).toEqual([['ABCD-1234', PROOF]]);
      expect(t.state.paths).toEqual([]);
      expect(t.handler.pendingLink()).toBeNull();
      expect(t.state.logs).toEqual(['deeplink parlette://login/ABCD-1234/<redacted>']);
    }
  });

  it('drops a malformed text with a warning that does not repeat it', async () => {
    const t = setup();
    t.deliver('parlette://invite/short');
    t.deliver('https://example.test/');
    await t.flush();
    expect(t.warnings).toEqual([
      '[shell] ignored a malformed deep link',
      '[shell] ignored a malformed deep link',
    ]);
    expect(t.state.logs).toEqual([]);
  });
});
