// The device login procedure: start, show a code, poll until approved, expired or denied.
import { ApiError } from '../api/client';

export interface DeviceStart {
  deviceCode: string;
  userCode: string;
  verifyUrl: string;
  expiresInSec: number;
  intervalSec: number;
}

export interface PollReply {
  status?: string;
  sessionToken?: string;
  workspaceId?: string | null;
}

export type DeviceLoginOutcome =
  | { kind: 'cancelled' }
  | { kind: 'approved'; reply: PollReply }
  | { kind: 'expired' }
  | { kind: 'denied' }
  | { kind: 'error'; code: string };

class Aborted extends Error {}

/** One proof slot; an offer wakes a sleeping poll at once. */
export class ProofMailbox {
  private proof: string | null = null;
  private wake: (() => void) | null = null;

  offer(proof: string): void {
    this.proof = proof;
    const w = this.wake;
    this.wake = null;
    w?.();
  }

  take(): string | null {
    const p = this.proof;
    this.proof = null;
    return p;
  }

  sleep(
    ms: number,
    signal: AbortSignal,
    timers: { setTimeout(fn: () => void, ms: number): unknown; clearTimeout(h: unknown): void },
  ): Promise<void> {
    if (signal.aborted) return Promise.reject(new Aborted());
    if (this.proof !== null) return Promise.resolve();
    return new Promise<void>((resolve, reject) => {
      const done = () => {
        timers.clearTimeout(handle);
        signal.removeEventListener('abort', onAbort);
        this.wake = null;
      };
      const onAbort = () => {
        done();
        reject(new Aborted());
      };
      const handle = timers.setTimeout(() => {
        done();
        resolve();
      }, ms);
      this.wake = () => {
        done();
        resolve();
      };
      signal.addEventListener('abort', onAbort);
    });
  }
}

export interface DeviceLoginDeps {
  start(): Promise<DeviceStart>;
  poll(body: { deviceCode: string; proof?: string }): Promise<PollReply>;
  sleep(ms: number, signal: AbortSignal): Promise<void>;
  now(): number;
  signal: AbortSignal;
  takeProof(): string | null;
  onCode(info: { userCode: string; verifyUrl: string; expiresAt: number }): void;
}

function codeOf(e: unknown): string {
  if (e instanceof ApiError) return e.message;
  if (e instanceof Error) return e.message || 'error';
  return String(e);
}

export async function runDeviceLogin(d: DeviceLoginDeps): Promise<DeviceLoginOutcome> {
  if (d.signal.aborted) return { kind: 'cancelled' };
  let start: DeviceStart;
  try {
    start = await d.start();
  } catch (e) {
    if (d.signal.aborted) return { kind: 'cancelled' };
    return { kind: 'error', code: codeOf(e) };
  }
  if (d.signal.aborted) return { kind: 'cancelled' };
  const deadline = d.now() + Number(start.expiresInSec) * 1000;
  d.onCode({ userCode: start.userCode, verifyUrl: start.verifyUrl, expiresAt: deadline });
  let interval = Math.max(1000, (Number(start.intervalSec) || 0) * 1000);
  let billing = 0;
  for (;;) {
    if (!(d.now() < deadline)) return { kind: 'expired' };
    try {
      await d.sleep(interval, d.signal);
    } catch {
      return { kind: 'cancelled' };
    }
    if (d.signal.aborted) return { kind: 'cancelled' };
    const proof = d.takeProof();
    let reply: PollReply;
    try {
      reply = await d.poll(
        proof !== null ? { deviceCode: start.deviceCode, proof } : { deviceCode: start.deviceCode },
      );
    } catch (e) {
      if (d.signal.aborted) return { kind: 'cancelled' };
      const code = codeOf(e);
      if (code === 'rate_limited') {
        interval += 5000;
        continue;
      }
      if (code === 'billing_unavailable') {
        billing++;
        if (billing >= 5) return { kind: 'error', code };
        continue;
      }
      return { kind: 'error', code };
    }
    billing = 0;
    const status = reply?.status;
    if (status === 'approved') return { kind: 'approved', reply };
    if (status === 'expired' || status === 'not_found') return { kind: 'expired' };
    if (status === 'denied') return { kind: 'denied' };
  }
}

// The one panel that listens for deep-linked proofs: the newest registration wins.
type ProofListener = (userCode: string, proof: string) => void;
let proofListener: ProofListener | null = null;

export function registerLoginProofListener(listener: ProofListener): () => void {
  proofListener = listener;
  return () => {
    if (proofListener === listener) proofListener = null;
  };
}

/** Hands a deep-linked proof to the waiting device login whose user code matches. */
export function offerLoginProof(userCode: string, proof: string): void {
  proofListener?.(userCode, proof);
}
