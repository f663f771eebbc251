// What every end-to-end test starts: a devserver on a free port with temporary data, and
// Debian's Chromium driven by playwright-core.
import { chromium, type Browser } from 'playwright-core';
import { spawn, type ChildProcess } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

export const repoRoot = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..');

// Without the background-networking switches Chromium keeps dialling out on a closed network.
export const chromiumArgs = [
  '--no-sandbox',
  '--disable-gpu',
  '--disable-quic',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
];

// Playwright gives every launch a fresh temporary profile, which it removes on close.
export function launchChromium(): Promise<Browser> {
  return chromium.launch({
    executablePath: process.env.CHROMIUM_PATH ?? '/usr/bin/chromium',
    headless: true,
    args: chromiumArgs,
  });
}

export interface RunningDevserver {
  origin: string;
  dataDir: string;
  process: ChildProcess;
  stop(): Promise<void>;
}

// Starts the devserver on port 0 and reads the address it prints.
export async function startDevserver(extraArgs: string[] = []): Promise<RunningDevserver> {
  const dataDir = mkdtempSync(path.join(tmpdir(), 'parlette-devserver-'));
  const child = spawn(
    process.execPath,
    [
      '--import',
      'tsx',
      path.join(repoRoot, 'devserver/src/main.ts'),
      '--port',
      '0',
      '--data',
      dataDir,
      ...extraArgs,
    ],
    { cwd: path.join(repoRoot, 'devserver'), stdio: ['ignore', 'pipe', 'pipe'] },
  );
  let log = '';
  const origin = await new Promise<string>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`devserver did not start:\n${log}`)), 30000);
    const onData = (chunk: Buffer) => {
      log += chunk.toString();
      const m = /listening on (http:\/\/[^\s]+)/.exec(log);
      if (m) {
        clearTimeout(timer);
        resolve(m[1]!);
      }
    };
    child.stdout!.on('data', onData);
    child.stderr!.on('data', onData);
    child.once('exit', (code) => {
      clearTimeout(timer);
      reject(new Error(`devserver exited with ${code}:\n${log}`));
    });
  });
  return {
    origin,
    dataDir,
    process: child,
    async stop() {
      if (child.exitCode === null) {
        const exited = new Promise((r) => child.once('exit', r));
        child.kill('SIGTERM');
        await exited;
      }
      rmSync(dataDir, { recursive: true, force: true });
    },
  };
}
