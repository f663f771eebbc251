import { describe, expect, it } from 'vitest';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { Client } from './helpers.ts';

const main = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../src/main.ts');

describe('devserver process', () => {
  it('seeds the demo, prints the sign-in and the address, and stops cleanly on SIGTERM', async () => {
    const dir = mkdtempSync(path.join(os.tmpdir(), 'devserver-proc-'));
    const child = spawn(
      process.execPath,
      ['--import', 'tsx', main, '--port', '0', '--data', dir, '--seed', 'demo'],
      {
        stdio: ['ignore', 'pipe', 'pipe'],
      },
    );
    try {
      let out = '';
      const base = await new Promise<string>((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no address; output: ${out}`)), 30_000);
        child.stdout.on('data', (d) => {
          out += String(d);
          const m = /devserver listening on (http:\/\/127\.0\.0\.1:\d+)/.exec(out);
          if (m) {
            clearTimeout(timer);
            resolve(m[1]!);
          }
        });
        child.stderr.on('data', (d) => (out += String(d)));
        child.once('exit', (code) => reject(new Error(`exited with ${code}: ${out}`)));
      });
      const m = /demo sign-in: email (\S+) password (\S+)/.exec(out);
      expect(m).not.toBeNull();
      const c = new Client(base);
      expect((await c.post('/auth/login', { email: m![1], password: m![2] })).status).toBe(200);
      const convs = (await c.get('/conversations')).body.conversations as { name: string | null }[];
      expect(convs.map((x) => x.name)).toEqual(
        expect.arrayContaining(['general', 'engineering', 'design', 'random']),
      );
      const exit = new Promise<number | null>((resolve) => child.once('exit', resolve));
      child.kill('SIGTERM');
      expect(await exit).toBe(0);
    } finally {
      if (child.exitCode === null) child.kill('SIGKILL');
      rmSync(dir, { recursive: true, force: true });
    }
  }, 60_000);

  it('refuses an unknown option with a usage text', async () => {
    const child = spawn(process.execPath, ['--import', 'tsx', main, '--bogus'], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let err = '';
    child.stderr.on('data', (d) => (err += String(d)));
    const code = await new Promise<number | null>((resolve) => child.once('exit', resolve));
    expect(code).toBe(2);
    expect(err).toContain('unknown option --bogus');
  }, 30_000);
});
