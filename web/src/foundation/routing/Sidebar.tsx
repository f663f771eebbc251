import { useQuery } from '@tanstack/react-query';
import { useEffect, useState } from 'react';
import { Link, useLocation } from 'react-router-dom';
import { apiClient, fetchAllPages } from '../api/client';
import { queryKeys } from '../api/queryKeys';
import type { Me } from '../auth/me';
import { t } from '../i18n';
import {
  newestUpdate,
  readBoardLastSeen,
  unseenCount,
  writeBoardLastSeen,
  type TaskStamp,
} from './boardSeen';
import { useSlots } from './useSlots';

interface NavEntry {
  label: string;
  to: string;
  badge?: number;
  mention?: boolean;
  activePrefix?: string;
}

function useBoardBadge(workspaceId: string | null, path: string): number {
  const tasks = useQuery({
    queryKey: queryKeys.tasks(),
    queryFn: async () => (await fetchAllPages<TaskStamp>('/tasks', 'tasks')).items,
    enabled: !!workspaceId,
  });
  const [lastSeen, setLastSeen] = useState<number | null>(null);
  useEffect(() => {
    if (workspaceId) setLastSeen(readBoardLastSeen(workspaceId));
  }, [workspaceId]);
  const list = Array.isArray(tasks.data) ? tasks.data : [];
  const onBoard = path === '/board';
  useEffect(() => {
    if (!onBoard || !workspaceId) return;
    const next = Math.max(Date.now(), newestUpdate(list));
    writeBoardLastSeen(workspaceId, next);
    setLastSeen(next);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [onBoard, workspaceId, tasks.data]);
  return lastSeen === null ? 0 : unseenCount(list, lastSeen, onBoard);
}

export function Sidebar({ me }: { me: Me }) {
  const { pathname } = useLocation();
  const slots = useSlots();
  const [expanded, setExpanded] = useState(false);
  const spectator = me.spectator === true;
  const workspace = me.workspaces?.find((w) => w.id === me.workspaceId);
  const board = useBoardBadge(me.workspaceId, pathname);
  const needs = useQuery({
    queryKey: queryKeys.needsYou(),
    queryFn: () => apiClient.get<{ counts?: { total?: number } }>('/needs-you'),
    refetchInterval: 5_000,
    enabled: !!me.workspaceId,
  });
  const needsTotal = needs.data?.counts?.total ?? 0;

  const entries: NavEntry[] = [];
  if (spectator) entries.push({ label: t('nav.howItWorks'), to: '/welcome' });
  entries.push(
    { label: 'Board', to: '/board', badge: board },
    { label: 'Projects & Goals', to: '/goals' },
    { label: t('nav.bots'), to: '/bots' },
    { label: 'Files', to: '/files' },
    { label: 'Needs you', to: '/needs-you', badge: needsTotal, mention: true },
  );
  if (expanded) {
    entries.push(
      { label: 'Automation', to: '/automation' },
      { label: 'Platform', to: '/platform' },
      { label: 'Analytics', to: '/analytics' },
      { label: 'Skills', to: '/skills', activePrefix: '/skills' },
      { label: 'Org chart', to: '/org' },
    );
    if (!spectator) entries.push({ label: t('nav.howItWorks'), to: '/welcome' });
  }

  return (
    <nav className="sidebar" aria-label="Workspace">
      <div className="sidebar-head">
        <span className="sidebar-title">{workspace?.name ?? 'Parlette'}</span>
      </div>
      <ul className="nav-list">
        {entries.map((e) => {
          const active = e.activePrefix ? pathname.startsWith(e.activePrefix) : pathname === e.to;
          const unread = (e.badge ?? 0) > 0;
          return (
            <li key={e.to + e.label}>
              <Link
                to={e.to}
                className={'nav-item' + (active ? ' active' : '') + (unread ? ' unread' : '')}
                aria-current={active ? 'page' : undefined}
              >
                <span className="nav-label">{e.label}</span>
                {unread && (
                  <span className={'badge' + (e.mention ? ' mention' : '')}>{e.badge}</span>
                )}
              </Link>
            </li>
          );
        })}
        <li>
          <button
            type="button"
            className="nav-item nav-toggle"
            aria-expanded={expanded}
            onClick={() => setExpanded((x) => !x)}
          >
            {expanded ? 'Show less' : 'Show more'}
          </button>
        </li>
      </ul>
      {slots.SidebarSections && <slots.SidebarSections />}
    </nav>
  );
}
