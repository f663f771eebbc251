// Conversations the member asked to keep unread; replaced (never mutated) on every change.

let held: ReadonlySet<string> = new Set();
const listeners = new Set<() => void>();

function replace(next: ReadonlySet<string>): void {
  held = next;
  for (const l of [...listeners]) l();
}

export function holdUnread(id: string): void {
  if (held.has(id)) return;
  const next = new Set(held);
  next.add(id);
  replace(next);
}

export function releaseUnread(id: string): void {
  if (!held.has(id)) return;
  const next = new Set(held);
  next.delete(id);
  replace(next);
}

export function isHeldUnread(id: string): boolean {
  return held.has(id);
}

export function subscribeHeldUnread(listener: () => void): () => void {
  listeners.add(listener);
  return () => {
    listeners.delete(listener);
  };
}

export function heldUnreadSnapshot(): ReadonlySet<string> {
  return held;
}
