import type { DirectoryMember } from '../store/uiStore';

export function isAgent(m: DirectoryMember | null | undefined): boolean {
  return m?.kind === 'agent';
}

/** The presence shown for a member: people default to offline; agents fall back to their own status. */
export function displayPresence(m: DirectoryMember, presence: string | null | undefined): string {
  if (!isAgent(m)) return presence || 'offline';
  if (presence) return presence;
  const own = typeof m.status === 'string' ? m.status : '';
  if (own === 'working') return 'working';
  if (own === 'paused' || own === 'error') return 'offline';
  return 'idle';
}
