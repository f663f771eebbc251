import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, startDevserver, type RunningDevserver } from './harness.ts';

describe('browser against the devserver', () => {
  let server: RunningDevserver;
  let chrome: Browser;
  beforeAll(async () => {
    server = await startDevserver();
    chrome = await launchChromium();
  });
  afterAll(async () => {
    await chrome?.close();
    await server?.stop();
  });

  it('opens the client page the devserver serves and reads its text', async () => {
    const page = await chrome.newPage();
    await page.goto(server.origin + '/');
    // A signed-out visit lands on a sign-in or sign-up screen, each with its own heading.
    await page.getByRole('heading', { level: 1 }).waitFor();
    expect(await page.title()).toBe('Parlette');
    await page.close();
  });
});
