// parlette:// links handed to the running shell by a second launch: a login link completes a
// device login that waits for approval; conversation links open, or explain why they don't.
import { beforeAll, describe, expect, it } from 'vitest';
import {
  drivePage,
  signInPerson,
  startSession,
  waitForFrame,
  waitForSignInScreen,
  waitUntil,
  type Person,
  tidySession,
  type ConversationRow,
  type Session,
} from './session.ts';

const DANA = 'demo@parlette.local';
const ANA = 'ana@parlette.local';

describe('deep links by a second launch of the real shell', () => {
  let s: Session;
  let dana: Person;
  let ana: Person;
  let workspaceId: string;
  let channel: ConversationRow;
  let dm: ConversationRow;
  tidySession(() => s);

  const unreadOf = async (id: string) =>
    (await dana.get<{ conversations: ConversationRow[] }>('/conversations')).conversations.find(
      (x) => x.id === id,
    )!.unreadCount;

  beforeAll(async () => {
    // A long poll interval: the device login ends quickly only when the login link wakes it.
    s = await startSession({
      devserverArgs: ['--seed', 'demo', '--registration', 'closed', '--device-interval', '30'],
    });
    [dana, ana] = await Promise.all([signInPerson(s.origin, DANA), signInPerson(s.origin, ANA)]);
    workspaceId = (await dana.get<{ workspaceId: string }>('/me')).workspaceId;
    const anaId = (await ana.get<{ memberId: string }>('/me')).memberId;
    const { conversations } = await dana.get<{ conversations: ConversationRow[] }>(
      '/conversations',
    );
    // Not the first channel, which the client opens by itself.
    channel = conversations.filter((c) => c.kind === 'channel' && c.memberIds.includes(anaId))[1]!;
    dm = conversations.find((c) => c.kind === 'dm' && c.memberIds.includes(anaId))!;
    await s.startShell();
  });

  it('completes a device login waiting for approval with the proof of a login link', async () => {
    await waitForSignInScreen(s);
    // "Continue with Google": the fourth stop from the top (e-mail, password, "Sign in").
    const started = await drivePage(
      s,
      () => s.keys('Tab', 'Tab', 'Tab', 'Tab', 'Return'),
      'POST',
      '/api/auth/device/start',
      'the device login to start',
    );
    await waitUntil(() => started.body, 'the device login code');
    const { userCode } = started.body as { userCode: string };

    // Dana approves in "the system browser" and gets the link back to the app.
    const decided = await fetch(s.origin + '/device-login/decide', {
      method: 'POST',
      headers: { 'content-type': 'application/json', authorization: 'Bearer ' + dana.token },
      body: JSON.stringify({ code: userCode, decision: 'approve' }),
    });
    const link = /href="(parlette:\/\/login\/[^"]+)"/.exec(await decided.text())?.[1];
    expect(link).toMatch(new RegExp(`^parlette://login/${userCode}/`));
    const proof = link!.split('/').at(-1)!;

    const linkFrom = s.requests.mark;
    // The user code of the link may differ in letter case from the one shown.
    const second = await s.launch(link!.replace(userCode, userCode.toLowerCase()));
    expect(second.code).toBe(0);
    const poll = await waitUntil(
      () =>
        s.requests
          .find('POST', '/api/auth/device/poll', linkFrom)
          .find((r) => (r.body as { status?: string } | null)?.status === 'approved'),
      'the poll woken by the link to be approved',
      // Well under the 30 s poll interval.
      10000,
      () => s.requests.describe(linkFrom),
    );
    const token = (poll.body as { sessionToken: string }).sessionToken;
    await waitForFrame(s, linkFrom);
    const me = s.requests.find('GET', '/api/me', linkFrom).find((r) => r.status === 200);
    expect(me).toMatchObject({ auth: 'bearer', token });
    const log = s.shell.log.text();
    expect(log).toContain(
      `[parlette] deeplink delivered parlette://login/${userCode.toLowerCase()}/<redacted>`,
    );
    expect(log).toContain(`[shell] deeplink parlette://login/${userCode.toLowerCase()}/<redacted>`);
    for (const secret of [proof, token]) {
      expect(log).not.toContain(secret);
      expect(second.output).not.toContain(secret);
    }
  });

  it.each([
    ['a channel', () => channel.id, () => `parlette://c/${workspaceId}/${channel.id}`],
    // With a trailing "/", which opens like the same link without it.
    ['a direct conversation', () => dm.id, () => `parlette://c/${workspaceId}/${dm.id}/`],
  ])('opens %s of the current workspace', async (_name, id, link) => {
    await ana.post(`/conversations/${id()}/messages`, { bodyMd: 'open me ' + Date.now() });
    await waitUntil(async () => (await unreadOf(id())) > 0, 'something unread there');
    const from = s.shell.log.mark;
    expect((await s.launch(link())).code).toBe(0);
    const canonical = `parlette://c/${workspaceId}/${id()}`;
    await s.shell.log.wait(`[parlette] deeplink delivered ${canonical}`, 'the hand-over', from);
    await s.shell.log.wait(`[shell] deeplink ${canonical}`, 'the page to take it', from);
    await waitUntil(async () => (await unreadOf(id())) === 0, 'the conversation to be read');
  });

  it.each([
    ['another workspace', (id: string) => `parlette://c/w_elsewhere42/${id}`, 'other_workspace'],
    ['an unknown conversation', () => `parlette://c/${workspaceId}/c_no_such_conv`, 'not_found'],
  ])('explains a link of %s', async (_name, target, notice) => {
    await s.focusMain();
    // A message id of its own per attempt, so a retry is no duplicate of the first try.
    const link = `${target(channel.id)}/m_${Date.now().toString(36)}`;
    const from = s.shell.log.mark;
    const reqFrom = s.requests.mark;
    expect((await s.launch(link)).code).toBe(0);
    await s.shell.log.wait(`[shell] deeplink ${link}`, 'the page to take it', from);
    await s.shell.log.wait(`[shell] notice ${notice}`, 'the notice', from);
    // Only a conversation missing from the list is looked for again, once.
    expect(s.requests.find('GET', '/api/conversations', reqFrom)).toHaveLength(
      notice === 'not_found' ? 1 : 0,
    );
    // Nothing of the linked conversation is opened.
    expect(s.requests.seen.slice(reqFrom).filter((r) => r.path.includes(channel.id))).toEqual([]);
  });
});
