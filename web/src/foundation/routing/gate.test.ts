// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { gateRedirect, spectatorActivityText } from './gate';
import { unseenCount } from './boardSeen';
import { statusLabel, currentStatus } from './status';

describe('session gate', () => {
  const out = { signedIn: false, hasWorkspace: false };
  const inWs = { signedIn: true, hasWorkspace: true };
  const noWs = { signedIn: true, hasWorkspace: false };
  it.each([
    [{ ...out, path: '/c/1', registrationOpen: true }, '/signup'],
    [{ ...out, path: '/c/1', registrationOpen: false }, '/login'],
    [{ ...out, path: '/c/1', registrationOpen: null }, '/login'],
    [{ ...out, path: '/signup', registrationOpen: false }, '/login'],
    [{ ...out, path: '/signup', registrationOpen: null }, null],
    [{ ...out, path: '/login', registrationOpen: true }, null],
    [{ ...out, path: '/invite/abc', registrationOpen: false }, null],
    [{ ...inWs, path: '/login', registrationOpen: true }, '/'],
    [{ ...inWs, path: '/signup', registrationOpen: true }, null],
    [{ ...noWs, path: '/board', registrationOpen: null }, '/new-team'],
    [{ ...noWs, path: '/invite/abc', registrationOpen: null }, null],
    [{ ...noWs, path: '/new-team', registrationOpen: null }, null],
    [{ ...inWs, path: '/index.html', registrationOpen: null }, '/'],
    [{ ...noWs, path: '/index.html', registrationOpen: null }, '/new-team'],
    [{ ...out, path: '/index.html', registrationOpen: false }, '/login'],
  ])('%j → %s', (input, to) => {
    expect(gateRedirect(input)).toBe(to);
  });
});

describe('spectator banner', () => {
  const now = Date.parse('2026-01-10T12:00:00Z');
  it.each([
    [50, "You're watching a real Parlette workspace. Last activity 2d ago."],
    [30, "You're watching a real Parlette workspace. Last activity 30h ago."],
    [1, "You're watching a real Parlette workspace — the agents here are doing actual work."],
  ])('%i hours old', (h, text) => {
    expect(spectatorActivityText(now - h * 3_600_000, now)).toBe(text);
  });
  it('counts no conversation as fresh', () => {
    expect(spectatorActivityText(null, now)).toContain('actual work');
  });
});

describe('board badge', () => {
  it('counts tasks updated after last seen, never on the board', () => {
    const tasks = [
      { updatedAt: '2026-01-01T00:00:02Z' },
      { updatedAt: '2026-01-01T00:00:00Z' },
      {},
    ];
    const seen = Date.parse('2026-01-01T00:00:01Z');
    expect(unseenCount(tasks, seen, false)).toBe(1);
    expect(unseenCount(tasks, seen, true)).toBe(0);
  });
});

describe('member status', () => {
  const now = Date.parse('2026-01-10T12:00:00Z');
  it('ignores blank and expired statuses', () => {
    expect(currentStatus({ statusEmoji: ' ', statusText: '' }, now)).toBeNull();
    expect(
      currentStatus({ statusText: 'away', statusExpiresAt: '2026-01-10T11:00:00Z' }, now),
    ).toBeNull();
    expect(currentStatus({ statusText: 'away', statusExpiresAt: 'soon' }, now)).toBeNull();
    expect(statusLabel(currentStatus({ statusEmoji: '🌴', statusText: ' Off ' }, now)!, now)).toBe(
      'Status: 🌴 Off',
    );
  });
});
