import { createHash, randomBytes, scrypt, timingSafeEqual } from 'node:crypto';

/** Thrown by handlers; the error handler answers it as {"error": code}. */
export class ApiFail extends Error {
  constructor(
    readonly status: number,
    readonly code: string,
  ) {
    super(code);
  }
}

export const fail = (status: number, code: string): never => {
  throw new ApiFail(status, code);
};
export const invalid = (): never => fail(400, 'validation');
export const notFound = (code = 'not_found'): never => fail(404, code);

export const iso = (ms: number | null | undefined): string | null =>
  ms === null || ms === undefined ? null : new Date(ms).toISOString();
export const isoOrNow = (ms: number): string => new Date(ms).toISOString();

/** Opaque identifiers drawn from [A-Za-z0-9_-], so they fit in links as they are. */
export const newId = (prefix: string): string =>
  `${prefix}_${randomBytes(9).toString('base64url')}`;
export const newSecret = (bytes = 32): string => randomBytes(bytes).toString('base64url');
export const sha256 = (text: string): string => createHash('sha256').update(text).digest('hex');

const SCRYPT = { N: 16384, r: 8, p: 1, keylen: 32 };

function scryptAsync(password: string, salt: Buffer, o = SCRYPT): Promise<Buffer> {
  return new Promise((resolve, reject) =>
    scrypt(password, salt, o.keylen, { N: o.N, r: o.r, p: o.p }, (err, key) =>
      err ? reject(err) : resolve(key),
    ),
  );
}

export async function hashPassword(password: string): Promise<string> {
  const salt = randomBytes(16);
  const key = await scryptAsync(password, salt);
  return `scrypt$${SCRYPT.N}$${SCRYPT.r}$${SCRYPT.p}$${salt.toString('base64')}$${key.toString('base64')}`;
}

export async function verifyPassword(password: string, stored: string): Promise<boolean> {
  const parts = stored.split('$');
  if (parts.length !== 6 || parts[0] !== 'scrypt') return false;
  const [, n, r, p, salt, hash] = parts as [string, string, string, string, string, string];
  const expected = Buffer.from(hash, 'base64');
  const key = await scryptAsync(password, Buffer.from(salt, 'base64'), {
    N: Number(n),
    r: Number(r),
    p: Number(p),
    keylen: expected.length,
  });
  return key.length === expected.length && timingSafeEqual(key, expected);
}

// ---- body validation: a bad body is always {"error":"validation"}, never a crash ---------------

export type Body = Record<string, unknown>;

export function objectBody(body: unknown): Body {
  if (body === undefined || body === null) return {};
  if (typeof body !== 'object' || Array.isArray(body)) return invalid();
  return body as Body;
}

/** A JSON object body that must be present. */
export function requiredBody(body: unknown): Body {
  if (typeof body !== 'object' || body === null || Array.isArray(body)) return invalid();
  return body as Body;
}

export const codePoints = (s: string): number => [...s].length;

export function str(
  b: Body,
  key: string,
  o: { min?: number; max?: number; trim?: boolean } = {},
): string {
  const v = b[key];
  if (typeof v !== 'string') return invalid();
  const s = o.trim === false ? v : v.trim();
  const n = codePoints(s);
  if (n < (o.min ?? 1) || n > (o.max ?? 10_000)) return invalid();
  return s;
}

export function optStr(
  b: Body,
  key: string,
  o: { min?: number; max?: number; trim?: boolean } = {},
): string | undefined {
  if (b[key] === undefined) return undefined;
  return str(b, key, o);
}

export function bool(b: Body, key: string): boolean {
  const v = b[key];
  if (typeof v !== 'boolean') return invalid();
  return v;
}

export function stringList(b: Body, key: string, o: { min?: number; max?: number } = {}): string[] {
  const v = b[key];
  if (
    !Array.isArray(v) ||
    v.some((x) => typeof x !== 'string' || x.length === 0 || x.length > 64)
  ) {
    return invalid();
  }
  if (v.length < (o.min ?? 0) || v.length > (o.max ?? 1000)) return invalid();
  return v as string[];
}

const EMAIL = /^[^\s@]{1,64}@[^\s@]+\.[^\s@]+$/;
export function email(b: Body, key = 'email'): string {
  const v = str(b, key, { max: 255 }).toLowerCase();
  if (!EMAIL.test(v)) return invalid();
  return v;
}

const HANDLE = /^[a-z0-9._-]{2,40}$/;
export function handle(b: Body, key = 'handle'): string {
  const raw = b[key];
  if (typeof raw !== 'string') return invalid();
  const v = raw.trim().replace(/^@/, '').toLowerCase();
  if (!HANDLE.test(v)) return fail(400, 'invalid_handle');
  return v;
}

export function password(b: Body, key: string): string {
  const v = b[key];
  if (typeof v !== 'string' || v.length < 8 || v.length > 1024) return invalid();
  return v;
}

/** Query integers: absent gives the fallback, anything but a whole number in range is invalid. */
export function queryInt(
  v: unknown,
  fallback: number | undefined,
  min: number,
  max: number,
): number | undefined {
  if (v === undefined || v === '') return fallback;
  if (typeof v !== 'string' || !/^\d{1,16}$/.test(v)) return invalid();
  const n = Number(v);
  if (n < min) return invalid();
  return Math.min(n, max);
}

export function slugify(text: string): string {
  const s = text
    .toLowerCase()
    .normalize('NFKD')
    .replace(/[^a-z0-9]+/g, '-')
    .replace(/^-+|-+$/g, '')
    .slice(0, 32);
  return s.length >= 2 ? s : `ws-${s}`.replace(/-$/, '') || 'ws';
}

const COLORS = ['indigo', 'teal', 'amber', 'rose', 'violet', 'emerald', 'sky', 'orange', 'slate'];
export const avatarColor = (seed: string): string =>
  COLORS[createHash('md5').update(seed).digest()[0]! % COLORS.length]!;
