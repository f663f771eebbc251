import { beforeEach, describe, expect, it } from 'vitest';
import { createUsageStats } from './usageStats';

function make(shell: boolean) {
  const sent: { url: string; body: Record<string, unknown>; via: string }[] = [];
  let beaconOk = true;
  const stats = createUsageStats({
    transport: {
      beacon: (url, body) => {
        if (beaconOk) sent.push({ url, body: JSON.parse(body), via: 'beacon' });
        return beaconOk;
      },
      post: (url, body) => sent.push({ url, body: JSON.parse(body), via: 'post' }),
    },
    shell: () => shell,
    os: 'Linux',
    endpoint: () => '/api/telemetry/feature',
  });
  return { stats, sent, refuseBeacon: () => (beaconOk = false) };
}

beforeEach(() => localStorage.clear());

describe('usage statistics', () => {
  it('sends nothing without consent and at most 30 events with it', () => {
    const { stats, sent, refuseBeacon } = make(false);
    expect(stats.track('auth.login.clicked', { provider: 'google' })).toBe(false);
    stats.setConsent(true);
    expect(localStorage.getItem('parlette.usageStats')).toBe('1');
    stats.track('auth.login.clicked', { provider: 'google' });
    expect(sent[0]).toEqual({
      url: '/api/telemetry/feature',
      via: 'beacon',
      body: {
        consent: true,
        feature: 'auth.login.clicked',
        metadata: { provider: 'google' },
        appVersion: 'web',
        os: 'Linux',
        shell: false,
      },
    });
    refuseBeacon();
    for (let i = 0; i < 40; i++) stats.track('x');
    expect(sent).toHaveLength(30);
    expect(sent.at(-1)!.via).toBe('post');
  });

  it('sends the first-run event once, only inside the shell on a fresh install', () => {
    const browser = make(false);
    browser.stats.recordInstallState();
    browser.stats.setConsent(true);
    expect(browser.sent).toHaveLength(0);

    localStorage.clear();
    const shell = make(true);
    shell.stats.recordInstallState();
    expect(localStorage.getItem('parlette.installState')).toBe('fresh');
    shell.stats.tryFirstRun();
    expect(shell.sent).toHaveLength(0);
    shell.stats.setConsent(true);
    shell.stats.tryFirstRun();
    expect(shell.sent.map((s) => s.body.feature)).toEqual(['app.first_run']);
    expect(localStorage.getItem('parlette.firstRunSent')).toBe('1');
  });

  it('records an existing install when storage already held something', () => {
    localStorage.setItem('qz:theme', 'dark');
    make(true).stats.recordInstallState();
    expect(localStorage.getItem('parlette.installState')).toBe('existing');
  });
});
