import { useEffect, useState } from 'react';
import { fileUrl } from '../api/fileUrl';

export type AvatarSize = 'sm' | 'md' | 'lg' | 'xl';

export interface AvatarProps {
  name?: string | null;
  agent?: boolean;
  size?: AvatarSize;
  presence?: string | null;
  photo?: string | null;
  color?: string | null;
}

export function presenceClass(agent: boolean, presence: string): string {
  if (agent) return presence === 'working' ? 'agent working' : 'agent';
  if (presence === 'online') return 'on';
  if (presence === 'busy') return 'busy';
  return 'off';
}

export function Avatar({ name, agent = false, size = 'md', presence, photo, color }: AvatarProps) {
  const [failed, setFailed] = useState(false);
  useEffect(() => setFailed(false), [photo]);
  const cls = ['av', agent ? 'agent' : '', size !== 'md' ? size : ''].filter(Boolean).join(' ');
  const initial = Array.from((name ?? '').trim())[0]?.toUpperCase() ?? '?';
  return (
    <span className={cls} style={color ? { background: color } : undefined}>
      {photo && !failed ? (
        <img
          src={fileUrl(photo)}
          alt={(name || 'Member') + ' profile photo'}
          loading="lazy"
          onError={() => setFailed(true)}
        />
      ) : (
        <span className="av-initial" aria-hidden="true">
          {initial}
        </span>
      )}
      {presence && <span className={'pres ' + presenceClass(agent, presence)} aria-hidden="true" />}
    </span>
  );
}
