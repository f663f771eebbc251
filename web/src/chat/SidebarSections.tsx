// The "Channels" and "Direct messages" sections of the sidebar.
import { useState } from 'react';
import { Link, useLocation, useNavigate } from 'react-router-dom';
import { useQueryClient } from '@tanstack/react-query';
import { apiClient, StatusEmoji, useUi } from './platform';
import { useConversations, useDirectory, useHeldUnread, useOwn } from './hooks';
import { chatKeys } from './keys';
import { buildDmList, findDirectConversation, normalizeChannelName } from './conversationList';
import type { DirectoryMember } from './types';

function ChannelsSection() {
  const { conversations } = useConversations();
  const held = useHeldUnread();
  const { pathname } = useLocation();
  const { spectator } = useOwn();
  const qc = useQueryClient();
  const navigate = useNavigate();
  const [creating, setCreating] = useState(false);
  const [name, setName] = useState('');
  const create = async () => {
    if (!name) return;
    try {
      const reply = await apiClient.post<{ id: string }>('/conversations', {
        kind: 'channel',
        name: normalizeChannelName(name),
      });
      void qc.invalidateQueries({ queryKey: chatKeys.conversations() });
      setCreating(false);
      setName('');
      if (reply?.id) navigate(`/c/${reply.id}`);
    } catch {
      // the input stays open with its text
    }
  };
  const channels = conversations.filter((c) => c.kind === 'channel' && !c.archived);
  return (
    <div className="sb-group">
      <div className="sb-group-head">
        <span>Channels</span>
        {!spectator && (
          <button
            type="button"
            className="sb-add"
            title="Create channel"
            onClick={() => setCreating((x) => !x)}
          >
            +
          </button>
        )}
      </div>
      {creating && (
        <input
          className="sb-new-channel"
          placeholder="channel-name"
          autoFocus
          value={name}
          onChange={(e) => setName(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter') {
              e.preventDefault();
              void create();
            } else if (e.key === 'Escape') setCreating(false);
          }}
        />
      )}
      {channels.map((c) => {
        const path = `/c/${c.id}`;
        const active = pathname === path;
        const marks = !active || held.has(c.id);
        const unread = marks && (c.unreadCount ?? 0) > 0;
        const mentions = marks ? (c.unreadMentions ?? 0) : 0;
        const cls = [
          'sb-item',
          active ? 'active' : '',
          unread ? 'unread' : '',
          c.muted ? 'muted-conv' : '',
        ]
          .filter(Boolean)
          .join(' ');
        return (
          <Link key={c.id} to={path} className={cls} aria-current={active ? 'page' : undefined}>
            <span className="sb-glyph" aria-hidden="true">
              #
            </span>
            <span className="sb-name">{c.name}</span>
            {mentions > 0 ? (
              <span className="sb-badge mention">{mentions}</span>
            ) : unread ? (
              <span className="sb-badge">{c.unreadCount}</span>
            ) : null}
          </Link>
        );
      })}
    </div>
  );
}

function DmSection() {
  const { conversations } = useConversations();
  const directory = useDirectory();
  const presence = useUi((s) => s.presence);
  const held = useHeldUnread();
  const { pathname } = useLocation();
  const { me, memberId } = useOwn();
  if (!memberId) return null;
  const members = Object.values(directory) as DirectoryMember[];
  const dms = conversations.filter((c) => c.kind === 'dm' && !c.archived);
  const entries = buildDmList(memberId, members, dms);
  const selfPath = `/d/${memberId}`;
  return (
    <div className="sb-group">
      <div className="sb-group-head">
        <span>Direct messages</span>
      </div>
      <Link to={selfPath} className={pathname === selfPath ? 'sb-item active' : 'sb-item'}>
        <span className="pres on" aria-hidden="true" />
        <span className="sb-name">{me?.user?.name ?? directory[memberId]?.name ?? 'me'}</span>
        <StatusEmoji member={me?.user ?? null} />
        <span className="sb-suffix">you</span>
      </Link>
      {entries.map((e) => {
        const path = `/d/${e.memberId}`;
        const active = pathname === path;
        const conv = findDirectConversation(conversations, memberId, e.memberId);
        const unread = !!conv && (!active || held.has(conv.id)) && (conv.unreadCount ?? 0) > 0;
        const p = presence[e.memberId];
        const pres = e.agent
          ? p === 'working'
            ? 'agent working'
            : 'agent'
          : p === 'online'
            ? 'on'
            : 'off';
        const cls = ['sb-item', active ? 'active' : '', unread ? 'unread' : '']
          .filter(Boolean)
          .join(' ');
        return (
          <Link
            key={e.memberId}
            to={path}
            className={cls}
            aria-current={active ? 'page' : undefined}
          >
            <span className={`pres ${pres}`} aria-hidden="true" />
            <span className="sb-name">{e.name}</span>
            {!e.agent && <StatusEmoji member={e} />}
            {unread ? (
              <span className="sb-badge mention">{conv!.unreadCount}</span>
            ) : (
              e.agent && <span className="sb-suffix">agent</span>
            )}
          </Link>
        );
      })}
      {entries.length === 0 && (
        <div className="sb-empty">Invite teammates or provision an agent.</div>
      )}
    </div>
  );
}

export function SidebarSections() {
  return (
    <div className="sb-sections">
      <ChannelsSection />
      <DmSection />
    </div>
  );
}
