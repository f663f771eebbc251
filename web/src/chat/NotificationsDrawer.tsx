// The notifications bell of the top bar and its drawer.
import { useEffect, useMemo, useState } from 'react';
import { useNavigate } from 'react-router-dom';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import { apiClient } from './platform';
import { useOwn, subscribeBus } from './hooks';
import { chatKeys } from './keys';
import {
  badgeText,
  groupNotifications,
  relativeTime,
  type NotificationGroup,
} from './conversationList';
import {
  markNotificationsReadByConversation,
  markNotificationsReadByIds,
  retainConversationEvents,
} from './chatCache';
import type { NotificationsReply } from './types';

const ICONS: Record<string, string> = {
  mention: '@',
  dm: '✉',
  task_assigned: '◇',
  task_comment: '◇',
  approval: '✓',
};

export function NotificationsBell() {
  const { spectator } = useOwn();
  const qc = useQueryClient();
  const navigate = useNavigate();
  const [open, setOpen] = useState(false);
  useEffect(() => retainConversationEvents(qc, subscribeBus), [qc]);
  const q = useQuery({
    queryKey: chatKeys.notifications(),
    queryFn: () => apiClient.get<NotificationsReply>('/notifications?limit=30'),
    staleTime: 15_000,
    enabled: !spectator,
  });
  const groups = useMemo(() => groupNotifications(q.data?.notifications ?? []), [q.data]);
  const unreadGroups = groups.filter((g) => g.unread > 0).length;
  useEffect(() => {
    if (!open) return;
    const onKey = (e: KeyboardEvent) => e.key === 'Escape' && setOpen(false);
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  }, [open]);
  if (spectator) return null;
  const openGroup = (g: NotificationGroup) => {
    if (g.unread > 0) {
      if (g.latest.conversationId)
        void markNotificationsReadByConversation(qc, apiClient, g.latest.conversationId);
      else void markNotificationsReadByIds(qc, apiClient, g.items);
    }
    setOpen(false);
    if (g.latest.link) navigate(g.latest.link);
  };
  const markAll = async () => {
    try {
      await apiClient.post('/notifications/read-all');
    } catch {
      // the refetch below shows the truth
    }
    void qc.invalidateQueries({ queryKey: chatKeys.notifications() });
    void qc.invalidateQueries({ queryKey: chatKeys.conversations() });
  };
  return (
    <div className="notif-wrap">
      <button
        type="button"
        className="icon-btn notif-trigger"
        title="Notifications"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <span aria-hidden="true">🔔</span>
        {unreadGroups > 0 && <span className="notif-badge">{badgeText(unreadGroups)}</span>}
      </button>
      {open && (
        <div className="notif-drawer" role="dialog" aria-label="Notifications">
          <div className="notif-head">
            <h2>Notifications</h2>
            {unreadGroups > 0 && (
              <button
                type="button"
                className="btn btn-sm btn-ghost"
                title="Mark all as read"
                onClick={() => void markAll()}
              >
                Mark all read
              </button>
            )}
            <button
              type="button"
              className="icon-btn"
              title="Close"
              aria-label="Close notifications"
              onClick={() => setOpen(false)}
            >
              ×
            </button>
          </div>
          {groups.length === 0 ? (
            <div className="notif-empty">You&apos;re all caught up.</div>
          ) : (
            <ul className="notif-list">
              {groups.map((g) => (
                <li key={g.key}>
                  <button
                    type="button"
                    className={g.unread > 0 ? 'notif-item unread' : 'notif-item'}
                    onClick={() => openGroup(g)}
                  >
                    <span
                      className={`notif-icon kind-${ICONS[g.latest.kind] ? g.latest.kind : 'other'}`}
                      aria-hidden="true"
                    >
                      {ICONS[g.latest.kind] ?? '•'}
                    </span>
                    <span className="notif-text">
                      <span className="notif-title">
                        {g.latest.title}
                        {g.total > 1 && <span className="notif-count-pill">{g.total}</span>}
                      </span>
                      {g.latest.body && <span className="notif-body">{g.latest.body}</span>}
                    </span>
                    <span className="notif-time">{relativeTime(g.latest.createdAt)}</span>
                  </button>
                </li>
              ))}
            </ul>
          )}
        </div>
      )}
    </div>
  );
}
