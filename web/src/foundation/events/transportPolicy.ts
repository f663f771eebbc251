// Which transport the next connection uses: WebSocket, or the event stream where sockets fail.
export type Transport = 'ws' | 'sse';
export type TransportMode = Transport | 'auto';

export interface TransportPolicyOptions {
  mode: TransportMode;
  failuresBeforeSwitch?: number;
  probeAfterMs?: number;
}

export class TransportPolicy {
  readonly mode: TransportMode;
  readonly failuresBeforeSwitch: number;
  readonly probeAfterMs: number;
  current: Transport;
  failures = 0;
  since = 0;
  probing = false;

  constructor(opts: TransportPolicyOptions) {
    this.mode = opts.mode;
    this.failuresBeforeSwitch = opts.failuresBeforeSwitch ?? 3;
    this.probeAfterMs = opts.probeAfterMs ?? 600_000;
    this.current = this.mode === 'sse' ? 'sse' : 'ws';
  }

  next(now: number): Transport {
    if (
      this.mode === 'auto' &&
      this.current === 'sse' &&
      !this.probing &&
      now - this.since >= this.probeAfterMs
    ) {
      this.probing = true;
    }
    return this.probing ? 'ws' : this.current;
  }

  onSuccess(): void {
    this.failures = 0;
    if (this.probing) {
      this.probing = false;
      this.current = 'ws';
    }
  }

  onFailure(now: number): void {
    if (this.mode !== 'auto') return;
    if (this.probing) {
      this.probing = false;
      this.since = now;
      this.failures = 0;
      return;
    }
    this.failures++;
    if (this.failures >= this.failuresBeforeSwitch) {
      this.failures = 0;
      this.current = this.current === 'ws' ? 'sse' : 'ws';
      this.since = now;
    }
  }

  reset(): void {
    this.current = this.mode === 'sse' ? 'sse' : 'ws';
    this.failures = 0;
    this.since = 0;
    this.probing = false;
  }
}
