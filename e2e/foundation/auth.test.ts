import type { Browser } from 'playwright-core';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, startDevserver, type RunningDevserver } from '../harness.ts';
import { newAccount, signInWithPassword, signUpViaApi, until } from './helpers.ts';

describe('sign-in in the browser and with the shell bridge', () => {
  let server: RunningDevserver;
  let chrome: Browser;
  beforeAll(async () => {
    server = await startDevserver([]);
    chrome = await launchChromium();
  });
  afterAll(async () => {
    await chrome?.close();
    await server?.stop();
  });

  it('signs up, signs out and signs in again with the password', async () => {
    const a = newAccount();
    const ctx = await chrome.newContext();
    const page = await ctx.newPage();
    // Straight to the wizard: a visit of "/" goes to sign-in while the registration state is
    // still loading, which the gate's own tests cover.
    await page.goto(server.origin + '/signup');
    await page.waitForURL(/\/signup$/);
    await page.getByLabel('Workspace name').fill(a.workspaceName);
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByLabel('Full name').fill(a.name);
    await page.getByLabel('handle').fill(a.handle);
    await page.getByLabel('Email').fill(a.email);
    await page.getByLabel('Password (8+ chars)').fill(a.password);
    await page.getByRole('button', { name: 'Continue' }).click();
    await page.getByRole('button', { name: 'Skip for now' }).click();
    await page.getByRole('navigation', { name: 'Workspace', exact: true }).waitFor();
    expect(await page.locator('.sidebar-title').textContent()).toBe(a.workspaceName);

    await page.getByRole('button', { name: 'Account · @' + a.handle }).click();
    await page.getByRole('menuitem', { name: 'Sign out (@' + a.handle + ')' }).click();
    await page.waitForURL(/\/login$/);
    await page.getByRole('button', { name: 'Sign in', exact: true }).waitFor();

    await page.getByLabel('Email').fill(a.email);
    await page.getByLabel('Password').fill('wrong password!');
    await page.getByRole('button', { name: 'Sign in', exact: true }).click();
    expect(await page.getByRole('alert').textContent()).toBe('Wrong email or password.');

    await signInWithPassword(page, server.origin, a);
    expect(new URL(page.url()).pathname).not.toBe('/login');
    await ctx.close();
  });

  it('signs in by device login approved on the approval page, in token mode through the bridge', async () => {
    const a = newAccount();
    await signUpViaApi(server.origin, a);
    const ctx = await chrome.newContext();
    const page = await ctx.newPage();
    // A stand-in shell: configuration, an in-memory secret and the external-link command.
    await page.addInitScript((origin: string) => {
      const log: { command: string; args?: unknown }[] = [];
      let secret: string | null = null;
      (window as unknown as Record<string, unknown>).__bridgeLog = log;
      (window as unknown as Record<string, unknown>).__PARLETTE_SHELL__ = {
        async invoke(command: string, args?: { value?: string }) {
          log.push({ command, args });
          switch (command) {
            case 'shell_config':
              return { serverOrigin: origin, version: '9.9.9', platform: 'linux' };
            case 'secret_get':
              return secret;
            case 'secret_set':
              secret = args?.value ?? null;
              return null;
            case 'secret_delete':
              secret = null;
              return null;
            case 'crash_take':
              return [];
            default:
              return null;
          }
        },
        async listen() {
          return () => undefined;
        },
      };
    }, server.origin);
    await page.goto(server.origin + '/login');
    await page.getByRole('button', { name: 'Continue with Google' }).click();
    const code = (await page.getByTestId('device-code').textContent())!.trim();
    const opened = await until(
      () =>
        page.evaluate(() => {
          const log = (
            window as unknown as { __bridgeLog: { command: string; args?: { url?: string } }[] }
          ).__bridgeLog;
          return log.find((l) => l.command === 'open_external')?.args?.url ?? null;
        }),
      'the verify URL to be opened',
    );
    const verify = new URL(opened);
    expect(verify.searchParams.get('provider')).toBe('google');
    expect(verify.searchParams.get('return')).toBe('parlette');

    // The "system browser": its own cookie jar, where the person signs in and approves.
    const browserCtx = await chrome.newContext();
    const approver = await browserCtx.newPage();
    verify.searchParams.delete('return');
    await approver.goto(verify.toString());
    await approver.getByLabel('Email').fill(a.email);
    await approver.getByLabel('Password').fill(a.password);
    await approver.getByRole('button', { name: 'Sign in' }).click();
    expect(await approver.getByTestId('user-code').textContent()).toBe(code);
    await approver.getByRole('button', { name: 'Approve' }).click();
    await approver.getByText('Approved.').waitFor();

    await page
      .getByRole('navigation', { name: 'Workspace', exact: true })
      .waitFor({ timeout: 20000 });
    const stored = await page.evaluate(() => {
      const log = (
        window as unknown as { __bridgeLog: { command: string; args?: { value?: string } }[] }
      ).__bridgeLog;
      return log.filter((l) => l.command === 'secret_set').map((l) => l.args?.value ?? '');
    });
    expect(stored).toHaveLength(1);
    expect(stored[0]!.length).toBeGreaterThan(10);
    // Token mode: the session is the bearer token, not a cookie of the page's origin.
    expect((await ctx.cookies()).length).toBe(0);
    await browserCtx.close();
    await ctx.close();
  });

  it('shows the boot error screen when the bridge cannot give its configuration', async () => {
    const ctx = await chrome.newContext();
    const page = await ctx.newPage();
    await page.addInitScript(() => {
      (window as unknown as Record<string, unknown>).__PARLETTE_SHELL__ = {
        invoke: (command: string) =>
          command === 'shell_config' ? Promise.reject('config: BadScheme') : Promise.resolve(null),
        listen: () => Promise.resolve(() => undefined),
      };
    });
    const requests: string[] = [];
    page.on('request', (r) => {
      if (r.url().includes('/api/')) requests.push(r.url());
    });
    await page.goto(server.origin + '/');
    const alert = page.getByRole('alert');
    await alert.waitFor();
    expect(await alert.textContent()).toBe('The server address is not valid: config: BadScheme');
    expect(requests).toEqual([]);
    await ctx.close();
  });
});
