// Sign-in inside the real shell: typed into the embedded client, kept by the shell in the real
// Secret Service across a restart; an invitation link that arrives signed out waits for it.
import { spawnSync } from 'node:child_process';
import { beforeAll, describe, expect, it } from 'vitest';
import {
  signInByTyping,
  signInPerson,
  startSession,
  waitUntil,
  type Person,
  tidySession,
  type ConversationRow,
  type Session,
} from './session.ts';

const DANA = 'demo@parlette.local';
const ANA = 'ana@parlette.local';
const PASSWORD = 'parlette-demo';

describe('sign-in kept by the shell', () => {
  let s: Session;
  let dana: Person;
  let ana: Person;
  let firstChannel: string;
  let pageToken: string;
  tidySession(() => s);

  beforeAll(async () => {
    // Closed registration: a signed-out start lands on the sign-in form, not the sign-up wizard.
    s = await startSession({ devserverArgs: ['--seed', 'demo', '--registration', 'closed'] });
    [dana, ana] = await Promise.all([signInPerson(s.origin, DANA), signInPerson(s.origin, ANA)]);
    const { conversations } = await dana.get<{ conversations: ConversationRow[] }>(
      '/conversations',
    );
    // The channel the client opens at "/".
    firstChannel = conversations.find((c) => c.kind === 'channel')!.id;
    await s.startShell();
  });

  it('holds an invitation link while signed out and opens it after a typed sign-in', async () => {
    const token = 'inv_' + 'k3y9q2w7'.repeat(3);
    const second = await s.launch('parlette://invite/' + token);
    expect(second.code).toBe(0);
    const log = s.shell.log;
    await log.wait('[parlette] deeplink delivered parlette://invite/<redacted>', 'the hand-over');
    await log.wait('[shell] deeplink parlette://invite/<redacted>', 'the page to take the link');
    expect(log.find('[shell] deeplink resumed')).toBeUndefined();

    const from = s.requests.mark;
    await signInByTyping(s, DANA, PASSWORD);
    const login = s.requests.find('POST', '/api/auth/login', from);
    expect(login.map((r) => r.status)).toEqual([200]);
    await log.wait(
      '[shell] deeplink resumed after login parlette://invite/<redacted>',
      'the pending link after sign-in',
    );
    expect(log.text()).not.toContain(token);
    expect(second.output).not.toContain(token);
    // The invitation screen took the place of the usual landing on the first channel (which the
    // restart below shows).
    await waitUntil(
      () => s.requests.find('GET', '/api/me', from).length > 0,
      'the signed-in frame',
    );
    await new Promise((r) => setTimeout(r, 1500));
    expect(s.requests.seen.slice(from).filter((r) => r.path.includes(firstChannel))).toEqual([]);
  });

  it('stores the session in the keyring and is still signed in after a restart', async () => {
    // Every request after the sign-in carries the bearer token; none rides on a cookie.
    const since = s.requests.find('POST', '/api/auth/login')[0]!;
    const after = s.requests.seen.slice(s.requests.seen.indexOf(since) + 1);
    const me = after.find((r) => r.method === 'GET' && r.path === '/api/me' && r.status === 200);
    expect(me?.auth).toBe('bearer');
    pageToken = me!.token!;
    expect(after.filter((r) => r.auth === 'cookie')).toEqual([]);
    const item = spawnSync(
      'gdbus',
      [
        'call',
        '--session',
        '--dest',
        'org.freedesktop.secrets',
        '--object-path',
        '/org/freedesktop/secrets',
        '--method',
        'org.freedesktop.Secret.Service.SearchItems',
        `{'account': 'session@${s.requests.origin}'}`,
      ],
      { env: s.env, encoding: 'utf8' },
    );
    // One unlocked item for this server, none locked.
    expect(item.stdout).toMatch(/^\(\[objectpath '[^']+'\], @ao \[\]\)$/m);

    // Something unread in the channel the client opens at start, to see it read again.
    await ana.post(`/conversations/${firstChannel}/messages`, { bodyMd: 'after the restart' });
    const unread = async () =>
      (await dana.get<{ conversations: ConversationRow[] }>('/conversations')).conversations.find(
        (c) => c.id === firstChannel,
      )!.unreadCount;
    expect(await unread()).toBeGreaterThan(0);

    const firstRun = s.shell.log.text();
    expect(await s.stopShell()).toBe(0);
    const from = s.requests.mark;
    await s.startShell();
    await waitUntil(
      () => s.requests.find('POST', `/api/conversations/${firstChannel}/read`, from)[0],
      'the restarted client to open its first channel',
      20000,
      () => s.requests.describe(from),
    );
    await waitUntil(async () => (await unread()) === 0, 'the channel to be read on the server');
    await waitUntil(
      () => s.requests.find('GET', '/events', from)[0],
      'the live connection of the restarted client',
    );
    const seen = s.requests.seen.slice(from);
    expect(seen.filter((r) => r.path.startsWith('/api/auth/login'))).toEqual([]);
    expect(seen.filter((r) => r.auth === 'cookie')).toEqual([]);
    const authed = seen.filter((r) => r.path.startsWith('/api/') && r.auth === 'bearer');
    expect(authed.length).toBeGreaterThan(0);
    expect(new Set(authed.map((r) => r.token))).toEqual(new Set([pageToken]));

    for (const text of [firstRun, s.shell.log.text()]) {
      expect(text).not.toContain(pageToken);
      expect(text).not.toContain(PASSWORD);
    }
  });
});
