import { clearsText, currentStatus, statusLabel, type StatusFields } from './status';

export function StatusEmoji({ member }: { member: StatusFields | null | undefined }) {
  const s = currentStatus(member);
  if (!s || !s.emoji) return null;
  const label = statusLabel(s);
  return (
    <span className="status-emoji" role="img" aria-label={label} title={label}>
      {s.emoji}
    </span>
  );
}

export function StatusLine({ member }: { member: StatusFields | null | undefined }) {
  const s = currentStatus(member);
  if (!s) return null;
  const until = clearsText(s.expiresAt);
  return (
    <div className="status-line">
      {s.emoji && <span className="status-line-emoji">{s.emoji}</span>}
      {s.text && <span className="status-line-text">{s.text}</span>}
      {until && <span className="status-line-until">{until}</span>}
    </div>
  );
}
