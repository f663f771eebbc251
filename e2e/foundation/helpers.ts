// Shared steps of the foundation's end-to-end tests.
import type { Page } from 'playwright-core';

export interface Account {
  email: string;
  password: string;
  name: string;
  handle: string;
  workspaceName: string;
}

let seq = 0;
export function newAccount(): Account {
  seq++;
  const tag = Date.now().toString(36) + seq;
  return {
    email: `user${tag}@example.test`,
    password: 'correct horse battery',
    name: 'Test User ' + seq,
    handle: 'user' + tag,
    workspaceName: 'Team ' + seq,
  };
}

/** Creates the account and its first workspace through the API. */
export async function signUpViaApi(origin: string, a: Account): Promise<void> {
  const res = await fetch(origin + '/api/auth/signup', {
    method: 'POST',
    headers: { 'content-type': 'application/json' },
    body: JSON.stringify(a),
  });
  if (!res.ok) throw new Error('signup failed: ' + res.status + ' ' + (await res.text()));
}

export async function signInWithPassword(page: Page, origin: string, a: Account): Promise<void> {
  await page.goto(origin + '/login');
  await page.getByLabel('Email').fill(a.email);
  await page.getByLabel('Password').fill(a.password);
  await page.getByRole('button', { name: 'Sign in', exact: true }).click();
  await page.getByRole('navigation', { name: 'Workspace', exact: true }).waitFor();
}

export async function readTelemetry(
  origin: string,
  kind: string,
): Promise<{ body: Record<string, unknown>; contentType: string | null }[]> {
  const res = await fetch(origin + '/__test/telemetry?kind=' + kind);
  const json = (await res.json()) as {
    items: { body: Record<string, unknown>; contentType: string | null }[];
  };
  return json.items;
}

export async function until<T>(
  fn: () => Promise<T | null | undefined | false>,
  what: string,
  ms = 15000,
): Promise<T> {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out waiting for ' + what);
    await new Promise((r) => setTimeout(r, 100));
  }
}
