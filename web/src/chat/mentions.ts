// The mention grammar shared by rendering, the composer and task comments.

const HANDLE_CHAR = /[\p{L}\p{Nd}\p{M}._-]/u;
const HANDLE_RUN = /^[\p{L}\p{Nd}\p{M}._-]*/u;
const HANDLE_PATTERN = /^[\p{L}\p{Nd}][\p{L}\p{Nd}\p{M}._-]*$/u;
// "@", a letter or digit, then handle characters; trailing . _ - are cut off afterwards.
const TOKEN = /@([\p{L}\p{Nd}][\p{L}\p{Nd}\p{M}._-]*)/gu;

export const BROADCAST_HANDLES = new Set(['everyone', 'channel']);

const TEXT_BOUNDARY = new Set(['(', '[', '{', '<', '"', "'", '\u201c', '\u2018']);

export function isHandleChar(ch: string): boolean {
  return HANDLE_CHAR.test(ch);
}

function isBoundary(prev: string | undefined, html: boolean): boolean {
  if (prev === undefined) return true;
  if (/\s/u.test(prev)) return true;
  if (TEXT_BOUNDARY.has(prev)) return true;
  return html && (prev === '>' || prev === ';');
}

export function normalizeHandle(raw: string): string {
  return raw.normalize('NFKC').toLowerCase().normalize('NFKC');
}

function codePoints(s: string): number {
  let n = 0;
  for (const _ of s) n++;
  return n;
}

export interface MentionToken {
  /** index of the "@" */
  start: number;
  /** index after the handle as written (trailing . _ - excluded) */
  end: number;
  raw: string;
  handle: string;
}

/** Every valid mention token of `text`, in order. `html` widens the boundary set to ">" and ";". */
export function scanMentions(text: string, html = false): MentionToken[] {
  const out: MentionToken[] = [];
  TOKEN.lastIndex = 0;
  let m: RegExpExecArray | null;
  while ((m = TOKEN.exec(text))) {
    const start = m.index;
    const prev = start > 0 ? text[start - 1] : undefined;
    // a lone surrogate half never precedes "@" in well-formed text, so one code unit suffices
    if (!isBoundary(prev, html)) continue;
    const raw = m[1]!.replace(/[._-]+$/u, '');
    if (!raw) continue;
    const handle = normalizeHandle(raw);
    const len = codePoints(handle);
    if (!HANDLE_PATTERN.test(handle) || len < 2 || len > 40) continue;
    out.push({ start, end: start + 1 + raw.length, raw, handle });
  }
  return out;
}

export function extractMentions(text: string): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const t of scanMentions(text)) {
    if (!seen.has(t.handle)) {
      seen.add(t.handle);
      out.push(t.handle);
    }
  }
  return out;
}

// Shortest first, in this order, as agreed with the server's particle table.
export const KOREAN_PARTICLES = [
  '님',
  '씨',
  '은',
  '는',
  '이',
  '가',
  '을',
  '를',
  '의',
  '도',
  '만',
  '와',
  '과',
  '랑',
  '께',
  '야',
  '아',
  '로',
  '에',
  '이랑',
  '에게',
  '한테',
  '께서',
  '으로',
  '까지',
  '부터',
  '라고',
  '이나',
  '이가',
  '에게서',
  '한테서',
  '이라고',
];

/** The handle itself, then forms with one particle removed, then with two; each at least 2 code points. */
export function handleCandidates(handle: string): string[] {
  const out: string[] = [handle];
  const seen = new Set(out);
  const strip = (h: string): string[] => {
    const forms: string[] = [];
    for (const p of KOREAN_PARTICLES) {
      if (h.endsWith(p)) {
        const f = h.slice(0, h.length - p.length);
        if (codePoints(f) >= 2 && !seen.has(f)) {
          seen.add(f);
          forms.push(f);
          out.push(f);
        }
      }
    }
    return forms;
  };
  const first = strip(handle);
  for (const f of first) strip(f);
  return out;
}

export function resolveHandle(handle: string, known: (h: string) => boolean): string | null {
  for (const c of handleCandidates(handle)) if (known(c)) return c;
  return null;
}

export interface DirectoryLike {
  memberId: string;
  handle: string;
}

/** Member ids to notify for text typed in the client. */
export function resolveMentions(
  text: string,
  directory: Iterable<DirectoryLike> | Record<string, DirectoryLike>,
  ownMemberId: string | null | undefined,
): string[] {
  const members: DirectoryLike[] =
    Symbol.iterator in Object(directory)
      ? [...(directory as Iterable<DirectoryLike>)]
      : Object.values(directory as Record<string, DirectoryLike>);
  const byHandle = new Map<string, string>();
  for (const m of members) if (m.handle) byHandle.set(normalizeHandle(m.handle), m.memberId);
  const out: string[] = [];
  const add = (id: string) => {
    if (id !== ownMemberId && !out.includes(id)) out.push(id);
  };
  for (const t of scanMentions(text)) {
    const h = resolveHandle(t.handle, (c) => c === 'everyone' || byHandle.has(c));
    if (h === 'everyone') members.forEach((m) => add(m.memberId));
    else if (h) add(byHandle.get(h)!);
  }
  return out;
}

export interface MentionQuery {
  query: string;
  at: number;
}

/** The open mention menu for the text before the caret, or null when it is closed. */
export function mentionQueryAt(text: string, caret: number): MentionQuery | null {
  const before = text.slice(0, caret);
  const at = before.lastIndexOf('@');
  if (at < 0) return null;
  const typed = before.slice(at + 1);
  if (!/^[\p{L}\p{Nd}\p{M}._-]*$/u.test(typed)) return null;
  const prev = at > 0 ? before[at - 1] : undefined;
  if (!isBoundary(prev, false)) return null;
  return { query: normalizeHandle(typed), at };
}

/** Replaces the "@" at `at` and the handle run after it by "@handle", keeping one space after. */
export function applyMentionPick(
  text: string,
  at: number,
  handle: string,
): { text: string; caret: number } {
  const head = text.slice(0, at);
  const afterAt = text.slice(at + 1);
  const run = HANDLE_RUN.exec(afterAt)?.[0] ?? '';
  const rest = afterAt.slice(run.length);
  const sep = /^\s/u.test(rest) ? '' : ' ';
  const inserted = `@${handle}${sep}`;
  return { text: head + inserted + rest, caret: head.length + inserted.length + (sep ? 0 : 1) };
}

export interface MentionCandidate {
  memberId: string;
  handle: string;
  name: string;
  kind: string;
}

export const EVERYONE_CANDIDATE: MentionCandidate = {
  memberId: '__everyone__',
  handle: 'everyone',
  name: 'Everyone in this conversation',
  kind: 'special',
};

export function mentionMatches(candidates: MentionCandidate[], query: string): MentionCandidate[] {
  const out: MentionCandidate[] = [];
  for (const c of candidates) {
    if (normalizeHandle(c.handle ?? '').startsWith(query)) out.push(c);
    if (out.length === 9) break;
  }
  return out;
}
