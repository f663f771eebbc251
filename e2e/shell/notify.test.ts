// The road of one new message in the real shell: the page decides, the shell shows the
// notification on the session bus, sets the badge and the tray tooltip, and the tray brings the
// window back on that conversation, whose reading lowers the badge again.
import { beforeAll, describe, expect, it } from 'vitest';
import {
  signInByTyping,
  signInPerson,
  startSession,
  waitForFrame,
  waitUntil,
  type Person,
  type Recorder,
  type RecorderEvent,
  tidySession,
  type ConversationRow,
  type Session,
} from './session.ts';

const DANA = 'demo@parlette.local';
const ANA = 'ana@parlette.local';

describe('notifications, badge and tray of the real shell', () => {
  let s: Session;
  let rec: Recorder;
  let dana: Person;
  let ana: Person;
  let workspaceId: string;
  let general: ConversationRow;
  let quiet: ConversationRow;
  let dm: ConversationRow;
  let seq = 0;
  tidySession(
    () => s,
    () => ['recorder:\n' + rec?.events.map((e) => JSON.stringify(e)).join('\n')],
  );
  const unique = (label: string) => `${label} ${Date.now().toString(36)}${++seq}`;

  const badges = (from = 0) => rec.of('badge', from).map((e) => e.count as number);
  const lastBadge = () => badges().at(-1);
  const tooltips = (from = 0) => rec.of('tray', from).map((e) => e.tooltip as string);
  const post = (c: ConversationRow, bodyMd: string) =>
    ana.post<{ message: { id: string } }>(`/conversations/${c.id}/messages`, { bodyMd });
  const unreadOf = async (c: ConversationRow) =>
    (await dana.get<{ conversations: ConversationRow[] }>('/conversations')).conversations.find(
      (x) => x.id === c.id,
    )!.unreadCount;

  // What the badge should show: unread direct messages and mentions elsewhere, muted ones left out.
  const serverBadge = async () =>
    (
      await dana.get<{
        conversations: (ConversationRow & {
          muted: boolean;
          archived: boolean;
          unreadMentions: number;
        })[];
      }>('/conversations')
    ).conversations
      .filter((c) => !c.muted && !c.archived)
      .reduce((n, c) => n + (c.kind === 'dm' ? c.unreadCount : c.unreadMentions), 0);

  beforeAll(async () => {
    s = await startSession({
      devserverArgs: ['--seed', 'demo', '--registration', 'closed'],
      recorder: true,
    });
    rec = s.recorder!;
    [dana, ana] = await Promise.all([signInPerson(s.origin, DANA), signInPerson(s.origin, ANA)]);
    workspaceId = (await dana.get<{ workspaceId: string }>('/me')).workspaceId;
    const anaId = (await ana.get<{ memberId: string }>('/me')).memberId;
    const { conversations } = await dana.get<{ conversations: ConversationRow[] }>(
      '/conversations',
    );
    const shared = conversations.filter((c) => c.kind === 'channel' && c.memberIds.includes(anaId));
    // Not the first channel: that one is open after sign-in.
    [, general, quiet] = shared as [ConversationRow, ConversationRow, ConversationRow];
    dm = conversations.find((c) => c.kind === 'dm' && c.memberIds.includes(anaId))!;
    await dana.post(`/conversations/${quiet.id}/mute`, { muted: true });

    await s.startShell();
    await rec.wait((e) => e.event === 'tray', 'the tray icon to register');
    expect((await signInByTyping(s, DANA, 'parlette-demo')).status).toBe(200);
    await waitForFrame(s);
  });

  it('builds the tray, whose menu brings the hidden window back', async () => {
    const menu = await rec.wait((e) => e.event === 'menu', 'the tray menu');
    expect(menu.labels).toEqual(['Open Parlette', 'Quit']);
    expect(tooltips()[0]).toBe('Parlette');
    const expected = await serverBadge();
    await waitUntil(() => lastBadge() === expected, `the badge to show ${expected}`);

    // SIGUSR2 closes the window as its close button would: hidden, still running.
    s.shell.child.kill('SIGUSR2');
    await waitUntil(() => !s.mainVisible(), 'the window to hide');
    expect(s.shell.child.exitCode).toBeNull();
    await rec.command('menu Open Parlette');
    await waitUntil(() => s.mainVisible(), 'the window to come back');
  });

  it('notifies of a mention while hidden; the tray opens it and reading lowers the badge', async () => {
    s.shell.child.kill('SIGUSR2');
    await waitUntil(() => !s.mainVisible(), 'the window to hide');
    const before = await serverBadge();
    await waitUntil(() => lastBadge() === before, `the badge to show ${before}`);
    const from = rec.mark;
    const text = unique('release');
    // The page flattens the markdown; the shell drops the zero-width space and the override.
    const { message } = await post(
      general,
      `## Heads up\n@dana **see\u200b the ${text}** in [the notes](https://example.test/n) \`now\`\u202e`,
    );
    const shown = await rec.wait(
      (e) => e.event === 'notify' && String(e.body).includes(text),
      'the notification of the mention',
      from,
    );
    expect(shown).toMatchObject({
      title: 'Ana Ortiz · #' + general.name,
      body: `Heads up @dana see the ${text} in the notes now`,
    });
    // Counted in characters, not bytes ("·" is one).
    const [title, body] = [String(shown.title), String(shown.body)].map((t) => [...t].length);
    expect(
      s.shell.log.find(
        `[parlette] notification requested title_chars=${title} body_chars=${body} ` +
          `link=parlette://c/${workspaceId}/${general.id}/${message.id} shown=true`,
      ),
    ).toBeDefined();
    await rec.wait((e) => e.event === 'badge' && e.count === before + 1, 'the badge', from);
    await rec.wait(
      (e) => e.event === 'tray' && e.tooltip === `Parlette — ${before + 1} unread`,
      'the tooltip to carry the count',
      from,
    );
    expect(await unreadOf(general)).toBeGreaterThan(0);

    // A left click on the tray icon within 15 s brings the window back on that conversation.
    const logFrom = s.shell.log.mark;
    await rec.command('activate');
    await waitUntil(() => s.mainVisible(), 'the window to come back');
    await s.shell.log.wait(
      `[parlette] deeplink delivered parlette://c/${workspaceId}/${general.id}/${message.id}`,
      'the notification link to be delivered',
      logFrom,
    );
    await s.shell.log.wait(
      `[shell] deeplink parlette://c/${workspaceId}/${general.id}/${message.id}`,
      'the page to take the link',
      logFrom,
    );
    await waitUntil(async () => (await unreadOf(general)) === 0, 'the conversation to be read');
    const after = await serverBadge();
    expect(after).toBeLessThanOrEqual(before);
    await rec.wait((e) => e.event === 'badge' && e.count === after, 'the badge to fall', from);
    await rec.wait(
      (e) =>
        e.event === 'tray' && e.tooltip === (after ? `Parlette — ${after} unread` : 'Parlette'),
      'the tooltip to fall',
      from,
    );
  });

  it('stays quiet for the open conversation with focus and for a muted one', async () => {
    if (!s.mainVisible()) await rec.command('activate');
    await s.focusMain();
    const badge = await serverBadge();
    await waitUntil(() => lastBadge() === badge, `the badge to show ${badge}`);
    const from = rec.mark;
    await post(general, `@dana ${unique('open and focused')}`);
    await post(quiet, `@dana ${unique('muted')}`);
    // A direct message afterwards does notify; events arrive in order, so the two before it
    // have been decided by then.
    const sentinel = unique('direct');
    await post(dm, sentinel);
    await rec.wait(
      (e) => e.event === 'notify' && e.body === sentinel,
      'the direct message notification',
      from,
    );
    expect(rec.of('notify', from).map((e: RecorderEvent) => e.body)).toEqual([sentinel]);
    expect(rec.of('notify', from)[0]!.title).toBe('Ana Ortiz');
    // Of the three, only the direct message stays on the badge (the mention in the open
    // conversation counts until the page reads it again).
    await waitUntil(async () => (await serverBadge()) === badge + 1, 'the server to count the DM');
    await waitUntil(() => lastBadge() === badge + 1, 'the badge to count the DM');
  });
});
