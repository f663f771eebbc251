// Composer drafts in local storage, one per conversation or thread; storage failures are ignored.

export const DRAFT_PREFIX = 'qz:draft:';
export const MAX_DRAFT_CHARS = 100_000;

function storage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    return null;
  }
}

function charCount(s: string): number {
  if (s.length <= MAX_DRAFT_CHARS) return s.length; // fast path: code units bound code points
  let n = 0;
  for (const _ of s) n++;
  return n;
}

export function loadDraft(scope: string, store: Storage | null = storage()): string {
  try {
    const raw = store?.getItem(DRAFT_PREFIX + scope);
    if (!raw) return '';
    const v: unknown = JSON.parse(raw);
    if (v && typeof v === 'object' && typeof (v as { body?: unknown }).body === 'string')
      return (v as { body: string }).body;
  } catch {
    // unreadable or malformed: no draft
  }
  return '';
}

/** Stores the draft; an empty text deletes it; one over the limit leaves the stored value as it was. */
export function saveDraft(scope: string, body: string, store: Storage | null = storage()): void {
  try {
    if (!store) return;
    if (!body) {
      store.removeItem(DRAFT_PREFIX + scope);
      return;
    }
    if (charCount(body) > MAX_DRAFT_CHARS) return;
    store.setItem(DRAFT_PREFIX + scope, JSON.stringify({ body }));
  } catch {
    // quota or access failure: the composer keeps working without drafts
  }
}

export function deleteDraft(scope: string, store: Storage | null = storage()): void {
  try {
    store?.removeItem(DRAFT_PREFIX + scope);
  } catch {
    // ignored
  }
}

export function clearAllDrafts(store: Storage | null = storage()): void {
  try {
    if (!store) return;
    const keys: string[] = [];
    for (let i = 0; i < store.length; i++) {
      const k = store.key(i);
      if (k?.startsWith(DRAFT_PREFIX)) keys.push(k);
    }
    keys.forEach((k) => store.removeItem(k));
  } catch {
    // ignored
  }
}
