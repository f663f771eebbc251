// The short-lived file token that lets token-mode pages load server files by plain URL.
import { apiClient } from './client';

export interface FileTokenClock {
  now(): number;
  setTimeout(fn: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

const realClock: FileTokenClock = {
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

type Fetcher = () => Promise<unknown>;

export class FileTokenService {
  private token: string | null = null;
  private expiresAt = 0;
  private timer: unknown = null;
  private running = false;
  private generation = 0;
  private failures = 0;
  private done = false;
  private listeners = new Set<() => void>();

  constructor(
    private readonly fetcher: Fetcher = () => apiClient.post('/auth/file-token'),
    private readonly clock: FileTokenClock = realClock,
  ) {}

  start(): void {
    if (this.running) return;
    this.running = true;
    void this.fetch(this.generation);
  }

  stop(): void {
    this.running = false;
    this.generation++;
    this.token = null;
    this.expiresAt = 0;
    this.failures = 0;
    this.done = false;
    this.cancelTimer();
    this.notify();
  }

  current(): string | null {
    return this.token !== null && this.clock.now() < this.expiresAt ? this.token : null;
  }

  settled(): boolean {
    return this.done;
  }

  subscribe(listener: () => void): () => void {
    this.listeners.add(listener);
    return () => {
      this.listeners.delete(listener);
    };
  }

  private notify(): void {
    for (const l of [...this.listeners]) {
      try {
        l();
      } catch {
        // a listener's failure is its own
      }
    }
  }

  private cancelTimer(): void {
    if (this.timer !== null) this.clock.clearTimeout(this.timer);
    this.timer = null;
  }

  private schedule(gen: number, ms: number): void {
    this.cancelTimer();
    this.timer = this.clock.setTimeout(() => {
      this.timer = null;
      if (gen === this.generation) void this.fetch(gen);
    }, ms);
  }

  private async fetch(gen: number): Promise<void> {
    let reply: unknown;
    try {
      reply = await this.fetcher();
    } catch {
      reply = null;
    }
    if (gen !== this.generation) return;
    const r = reply as { token?: unknown; expiresInSec?: unknown } | null;
    const valid =
      !!r &&
      typeof r.token === 'string' &&
      r.token !== '' &&
      typeof r.expiresInSec === 'number' &&
      Number.isFinite(r.expiresInSec) &&
      r.expiresInSec > 0;
    if (valid) {
      const lifetime = (r.expiresInSec as number) * 1000;
      this.token = r.token as string;
      this.expiresAt = this.clock.now() + lifetime;
      this.failures = 0;
      this.done = true;
      this.notify();
      this.schedule(gen, lifetime > 120_000 ? lifetime - 60_000 : lifetime / 2);
    } else {
      if (!this.done) {
        this.done = true;
        this.notify();
      }
      const delay = Math.min(10_000 * 2 ** this.failures, 60_000);
      this.failures++;
      this.schedule(gen, delay);
    }
  }
}

export const fileTokenService = new FileTokenService();
