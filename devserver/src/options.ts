import type { AuthMode } from './contract.ts';

export type FrameMode = 'json' | 'binary' | 'mixed';

export interface ServerOptions {
  /** Folder for the SQLite file and uploads; a temporary folder (removed on close) when absent. */
  dataDir?: string;
  seed?: 'demo' | null;
  /** Password the demo seed gives its people. */
  demoPassword?: string;
  authMode?: AuthMode;
  sunforgeLogin?: boolean;
  registrationOpen?: boolean;
  memberPolicy?: string;
  frames?: FrameMode;
  /** When set, every agent run fails with this error text. */
  agentFail?: string | null;
  agentDelayMs?: number;
  /** Host names (optionally host:port) the image proxy may fetch from. */
  imageProxyAllow?: string[];
  faults?: boolean;
  telemetryReadback?: boolean;
  storageQuotaBytes?: number;
  maxUploadBytes?: number;
  pingIntervalMs?: number;
  deviceIntervalSec?: number;
  deviceExpiresInSec?: number;
  /** Newest events kept per workspace; older cursors get a resync. */
  eventLogMax?: number;
  webDist?: string;
  logger?: boolean;
  /** Where seed messages go (main prints them). */
  log?: (line: string) => void;
}

export type ResolvedOptions = Required<Omit<ServerOptions, 'dataDir' | 'webDist' | 'log'>> & {
  dataDir: string | undefined;
  webDist: string | undefined;
  log: (line: string) => void;
};

export function resolveOptions(o: ServerOptions): ResolvedOptions {
  return {
    dataDir: o.dataDir,
    seed: o.seed ?? null,
    demoPassword: o.demoPassword ?? 'parlette-demo',
    authMode: o.authMode ?? 'local',
    sunforgeLogin: o.sunforgeLogin ?? true,
    registrationOpen: o.registrationOpen ?? true,
    memberPolicy: o.memberPolicy ?? 'moderated',
    frames: o.frames ?? 'mixed',
    agentFail: o.agentFail ?? null,
    agentDelayMs: o.agentDelayMs ?? 1500,
    imageProxyAllow: o.imageProxyAllow ?? [],
    faults: o.faults ?? false,
    telemetryReadback: o.telemetryReadback ?? false,
    storageQuotaBytes: o.storageQuotaBytes ?? 200 * 1024 * 1024,
    maxUploadBytes: o.maxUploadBytes ?? 25 * 1024 * 1024,
    pingIntervalMs: o.pingIntervalMs ?? 25_000,
    deviceIntervalSec: o.deviceIntervalSec ?? 2,
    deviceExpiresInSec: o.deviceExpiresInSec ?? 600,
    eventLogMax: o.eventLogMax ?? 10_000,
    webDist: o.webDist,
    logger: o.logger ?? false,
    log: o.log ?? (() => {}),
  };
}

export interface CliOptions extends ServerOptions {
  host: string;
  port: number;
}

export const usage = `usage: devserver [--host 127.0.0.1] [--port 8787] [--data DIR] [--seed demo]
  [--demo-password TEXT] [--auth-mode local|sunforge] [--sunforge-login on|off]
  [--registration open|closed] [--member-policy moderated|open] [--frames json|binary|mixed]
  [--agent-fail [TEXT]] [--agent-delay-ms N] [--image-proxy-allow HOST[,HOST...]] [--faults]
  [--telemetry-readback] [--storage-quota BYTES] [--device-interval SEC] [--web-dist DIR]`;

/** Parses the command line; throws an Error with a readable text on a bad flag. */
export function parseArgs(argv: string[]): CliOptions {
  const out: CliOptions = { host: '127.0.0.1', port: 8787 };
  const intOf = (flag: string, v: string | undefined, min: number): number => {
    const n = Number(v);
    if (v === undefined || !Number.isInteger(n) || n < min) {
      throw new Error(`${flag} needs a whole number of at least ${min}`);
    }
    return n;
  };
  const oneOf = <const T extends string>(
    flag: string,
    v: string | undefined,
    allowed: readonly T[],
  ): T => {
    if (!v || !allowed.includes(v as T))
      throw new Error(`${flag} must be one of ${allowed.join(', ')}`);
    return v as T;
  };
  for (let i = 0; i < argv.length; i++) {
    const flag = argv[i]!;
    const next = (): string | undefined => {
      const v = argv[i + 1];
      if (v === undefined || v.startsWith('--')) return undefined;
      i++;
      return v;
    };
    switch (flag) {
      case '--host': {
        const v = next();
        if (!v) throw new Error('--host needs a value');
        out.host = v;
        break;
      }
      case '--port':
        out.port = intOf(flag, next(), 0);
        if (out.port > 65535) throw new Error('--port must be at most 65535');
        break;
      case '--data': {
        const v = next();
        if (!v) throw new Error('--data needs a folder');
        out.dataDir = v;
        break;
      }
      case '--seed':
        out.seed = oneOf(flag, next(), ['demo']);
        break;
      case '--demo-password': {
        const v = next();
        if (!v || v.length < 8) throw new Error('--demo-password needs at least 8 characters');
        out.demoPassword = v;
        break;
      }
      case '--auth-mode':
        out.authMode = oneOf(flag, next(), ['local', 'sunforge']);
        break;
      case '--sunforge-login':
        out.sunforgeLogin = oneOf(flag, next(), ['on', 'off']) === 'on';
        break;
      case '--registration':
        out.registrationOpen = oneOf(flag, next(), ['open', 'closed']) === 'open';
        break;
      case '--member-policy': {
        const v = next();
        if (!v) throw new Error('--member-policy needs a value');
        out.memberPolicy = v;
        break;
      }
      case '--frames':
        out.frames = oneOf(flag, next(), ['json', 'binary', 'mixed']);
        break;
      case '--agent-fail':
        out.agentFail = next() ?? 'model provider unavailable (simulated failure)';
        break;
      case '--agent-delay-ms':
        out.agentDelayMs = intOf(flag, next(), 0);
        break;
      case '--image-proxy-allow': {
        const v = next();
        if (!v) throw new Error('--image-proxy-allow needs host names');
        out.imageProxyAllow = v
          .split(',')
          .map((h) => h.trim().toLowerCase())
          .filter(Boolean);
        break;
      }
      case '--faults':
        out.faults = true;
        break;
      case '--telemetry-readback':
        out.telemetryReadback = true;
        break;
      case '--storage-quota':
        out.storageQuotaBytes = intOf(flag, next(), 0);
        break;
      case '--device-interval':
        out.deviceIntervalSec = intOf(flag, next(), 0);
        break;
      case '--web-dist': {
        const v = next();
        if (!v) throw new Error('--web-dist needs a folder');
        out.webDist = v;
        break;
      }
      case '--help':
      case '-h':
        throw new Error(usage);
      default:
        throw new Error(`unknown option ${flag}\n${usage}`);
    }
  }
  return out;
}
