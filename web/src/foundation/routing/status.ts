// Member status display rules shared by every screen that shows a person.
export interface StatusFields {
  statusEmoji?: string | null;
  statusText?: string | null;
  statusExpiresAt?: string | null;
}

export interface CurrentStatus {
  emoji: string | null;
  text: string | null;
  expiresAt: string | null;
}

export function currentStatus(
  f: StatusFields | null | undefined,
  now: number = Date.now(),
): CurrentStatus | null {
  if (!f) return null;
  const emoji = (f.statusEmoji ?? '').trim() || null;
  const text = (f.statusText ?? '').trim() || null;
  if (!emoji && !text) return null;
  const exp = f.statusExpiresAt ?? null;
  if (exp) {
    const t = Date.parse(exp);
    if (!Number.isFinite(t) || t <= now) return null;
  }
  return { emoji, text, expiresAt: exp };
}

export function clearsText(expiresAt: string | null | undefined, now: number = Date.now()): string {
  if (!expiresAt) return '';
  const t = Date.parse(expiresAt);
  if (!Number.isFinite(t)) return '';
  const d = new Date(t);
  const n = new Date(now);
  const sameDay =
    d.getFullYear() === n.getFullYear() &&
    d.getMonth() === n.getMonth() &&
    d.getDate() === n.getDate();
  if (sameDay) {
    return 'Clears at ' + d.toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });
  }
  return (
    'Clears ' +
    d.toLocaleString(undefined, {
      weekday: 'short',
      month: 'short',
      day: 'numeric',
      hour: 'numeric',
      minute: '2-digit',
    })
  );
}

export function statusLabel(s: CurrentStatus, now: number = Date.now()): string {
  let label = 'Status: ' + [s.emoji, s.text].filter(Boolean).join(' ');
  const clears = clearsText(s.expiresAt, now);
  if (clears) label += ', ' + clears.charAt(0).toLowerCase() + clears.slice(1);
  return label;
}
