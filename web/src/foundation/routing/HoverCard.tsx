// A card about a member that opens after hovering for 350 ms and closes 120 ms after leaving.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { useUi } from '../store/uiStore';
import { Avatar } from './Avatar';
import { displayPresence, isAgent } from './presence';
import { currentStatus } from './status';
import { StatusLine } from './StatusViews';

export function MemberHoverCard({ memberId, children }: { memberId: string; children: ReactNode }) {
  const member = useUi((s) => s.directory[memberId]);
  const presence = useUi((s) => s.presence[memberId]);
  const [open, setOpen] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  if (!member) return <>{children}</>;
  const later = (v: boolean, ms: number) => {
    if (timer.current) clearTimeout(timer.current);
    timer.current = setTimeout(() => setOpen(v), ms);
  };
  const str = (k: string) => (typeof member[k] === 'string' ? (member[k] as string) : '');
  const pres = displayPresence(member, presence);
  return (
    <span
      className="hover-anchor"
      onMouseEnter={() => later(true, 350)}
      onMouseLeave={() => later(false, 120)}
      onFocus={() => later(true, 350)}
      onBlur={() => later(false, 120)}
    >
      {children}
      {open && (
        <span className="hover-card" role="tooltip">
          <Avatar
            name={str('name')}
            agent={isAgent(member)}
            size="lg"
            presence={pres}
            photo={str('avatarUrl') || null}
          />
          <strong>{str('name')}</strong>
          {str('handle') && <span className="muted">@{str('handle')}</span>}
          <span className="tag">{pres}</span>
          {currentStatus(member) && <StatusLine member={member} />}
          {str('title') && <span className="muted">{str('title')}</span>}
          {str('brief') && <span className="brief">{str('brief')}</span>}
        </span>
      )}
    </span>
  );
}
