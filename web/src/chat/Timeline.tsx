// The windowed message list and its rows, with the hover bar of message actions.
import { memo, useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { useQueryClient } from '@tanstack/react-query';
import { useVirtualizer } from '@tanstack/react-virtual';
import { Avatar, MemberHoverCard, StatusEmoji, uiStore, useUi } from './platform';
import { useBlocks, useDirectory, useOwn } from './hooks';
import { groupMessages, messageTimeText, shortClock, visibleMessages } from './timelineCache';
import { normalizeHandle } from './mentions';
import { MessageBody, AttachmentList } from './MessageBody';
import { groupReactions, joinNames, QUICK_REACTIONS, reactorName } from './reactions';
import { deleteMessage, editMessage, markUnreadFrom, togglePin, toggleReaction } from './actions';
import { ReportDialog } from './ReportDialog';
import type { RenderOptions } from './render';
import type { DirectoryMember, Message } from './types';

export const ROW_ESTIMATE = 60;
export const OVERSCAN = 12;
const NEAR_BOTTOM_PX = 100;
const LOAD_OLDER_PX = 240;
const FIRST_FILL_FRAMES = 12;

export interface TimelineProps {
  messages: Message[];
  thread?: boolean;
  canModerate?: boolean;
  hasOlder?: boolean;
  isLoadingOlder?: boolean;
  loadOlder?: () => void;
  onOpenThread?: (rootId: string) => void;
}

function useRenderOptions(directory: Record<string, DirectoryMember>): RenderOptions {
  return useMemo(() => {
    const handles = new Set<string>();
    const agents = new Set<string>();
    for (const m of Object.values(directory)) {
      if (!m?.handle) continue;
      const h = normalizeHandle(m.handle);
      handles.add(h);
      if (m.kind === 'agent') agents.add(h);
    }
    return { isKnownHandle: (h) => handles.has(h), isAgentHandle: (h) => agents.has(h) };
  }, [directory]);
}

export function Timeline({
  messages,
  thread = false,
  canModerate = false,
  hasOlder = false,
  isLoadingOlder = false,
  loadOlder,
  onOpenThread,
}: TimelineProps) {
  const directory = useDirectory();
  const { memberId: me } = useOwn();
  const renderOpts = useRenderOptions(directory);
  const visible = useMemo(() => visibleMessages(messages, me), [messages, me]);
  const continued = useMemo(() => groupMessages(visible), [visible]);
  const scrollRef = useRef<HTMLDivElement>(null);
  const virtualizer = useVirtualizer({
    count: visible.length,
    getScrollElement: () => scrollRef.current,
    estimateSize: () => ROW_ESTIMATE,
    overscan: OVERSCAN,
    getItemKey: (i) => visible[i]?.id ?? i,
  });

  // Scroll rules: first fill sticks to the bottom while rows get measured; an older page keeps
  // the reading position; a new message follows only when near the bottom or one's own.
  const prev = useRef<{ count: number; firstId: string | null }>({ count: 0, firstId: null });
  const nearBottom = useRef(true);
  const fillFrames = useRef(0);
  useLayoutEffect(() => {
    const count = visible.length;
    const firstId = visible[0]?.id ?? null;
    const before = prev.current;
    prev.current = { count, firstId };
    if (count === before.count) return;
    fillFrames.current = 0;
    if (before.count === 0 && count > 0) {
      virtualizer.scrollToIndex(count - 1, { align: 'end' });
      let frame = 0;
      let raf = 0;
      fillFrames.current = FIRST_FILL_FRAMES;
      const step = () => {
        if (fillFrames.current <= 0 || prev.current.count !== count) return;
        fillFrames.current--;
        const el = scrollRef.current;
        if (el) el.scrollTop = el.scrollHeight;
        if (++frame < FIRST_FILL_FRAMES) raf = requestAnimationFrame(step);
      };
      raf = requestAnimationFrame(step);
      return () => cancelAnimationFrame(raf);
    }
    if (count > before.count && firstId !== before.firstId && before.firstId !== null) {
      const added = visible.findIndex((m) => m.id === before.firstId);
      virtualizer.scrollToIndex(added > 0 ? added : count - before.count, { align: 'start' });
      return;
    }
    if (count > before.count) {
      const last = visible[count - 1]!;
      const own = last.memberId === 'me' || (me !== null && last.memberId === me);
      if (nearBottom.current || own) virtualizer.scrollToIndex(count - 1, { align: 'end' });
    }
  }, [visible, virtualizer, me]);

  // While the reader sits at the bottom, stay there as rows get measured or the pane resizes.
  const totalSize = virtualizer.getTotalSize();
  useLayoutEffect(() => {
    const el = scrollRef.current;
    if (el && nearBottom.current && prev.current.count > 0) el.scrollTop = el.scrollHeight;
  }, [totalSize]);
  useEffect(() => {
    const el = scrollRef.current;
    if (!el || typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(() => {
      if (nearBottom.current) el.scrollTop = el.scrollHeight;
    });
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  const onScroll = useCallback(() => {
    const el = scrollRef.current;
    if (!el) return;
    nearBottom.current = el.scrollHeight - el.scrollTop - el.clientHeight < NEAR_BOTTOM_PX;
    if (el.scrollTop < LOAD_OLDER_PX && hasOlder && !isLoadingOlder && loadOlder) loadOlder();
  }, [hasOlder, isLoadingOlder, loadOlder]);

  const items = virtualizer.getVirtualItems();
  return (
    <div
      className="timeline"
      ref={scrollRef}
      onScroll={onScroll}
      data-testid="timeline"
      data-count={visible.length}
    >
      {isLoadingOlder && <div className="timeline-loading">Loading earlier messages…</div>}
      <div className="timeline-inner" style={{ height: totalSize }}>
        <div
          className="timeline-rows"
          style={{ transform: `translateY(${items[0]?.start ?? 0}px)` }}
        >
          {items.map((vi) => {
            const m = visible[vi.index]!;
            return (
              <div key={vi.key} data-index={vi.index} ref={virtualizer.measureElement}>
                <MessageRow
                  message={m}
                  continued={continued[vi.index]!}
                  thread={thread}
                  canModerate={canModerate}
                  renderOpts={renderOpts}
                  onOpenThread={onOpenThread}
                />
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}

function displayName(
  memberId: string,
  directory: Record<string, DirectoryMember>,
  me: string | null,
) {
  const d = directory[memberId];
  if (d?.name) return d.name;
  if (memberId === me || memberId === 'me') return 'me';
  return memberId.slice(0, 6);
}

interface RowProps {
  message: Message;
  continued: boolean;
  thread: boolean;
  canModerate: boolean;
  renderOpts: RenderOptions;
  onOpenThread?: (rootId: string) => void;
}

export const MessageRow = memo(function MessageRow({
  message: m,
  continued,
  thread,
  canModerate,
  renderOpts,
  onOpenThread,
}: RowProps) {
  const qc = useQueryClient();
  const directory = useDirectory();
  const presence = useUi((s) => s.presence[m.memberId] ?? null);
  const { memberId: me, spectator } = useOwn();
  const { blocked, moderationAvailable } = useBlocks();
  const [revealed, setRevealed] = useState(false);
  const [editing, setEditing] = useState(false);
  const [draft, setDraft] = useState(m.bodyMd);
  const [reporting, setReporting] = useState(false);
  const author = directory[m.memberId];
  const agent = author?.kind === 'agent';
  const own = m.memberId === 'me' || (me !== null && m.memberId === me);
  const name = displayName(m.memberId, directory, me);
  const local = m.id.startsWith('tmp_') && m.seq === undefined;

  if (blocked.has(m.memberId) && m.memberId !== me && !revealed) {
    return (
      <div className="msg continued blocked-msg">
        <span className="muted">Message from a blocked person</span>{' '}
        <button type="button" className="link-btn" onClick={() => setRevealed(true)}>
          Show
        </button>
      </div>
    );
  }

  const openProfile = () => uiStore.getState().openDetails(m.memberId);
  const pinMark = m.pinnedAt ? (
    <span className="pin-mark" title="Pinned message" aria-label="Pinned message">
      📌 pinned
    </span>
  ) : null;
  const showBar = !editing && !(spectator && thread);
  const cls = [
    'msg',
    continued ? 'continued' : 'first',
    agent ? 'agent' : '',
    local ? 'pending' : '',
  ]
    .filter(Boolean)
    .join(' ');
  return (
    <div className={cls} data-message-id={m.id}>
      <div className="msg-gutter">
        {continued ? (
          <span className="ts-mini">{shortClock(m.ts)}</span>
        ) : (
          <MemberHoverCard memberId={m.memberId}>
            <button
              type="button"
              className="msg-avatar"
              title={`Profile · @${author?.handle ?? m.memberId}`}
              onClick={openProfile}
            >
              <Avatar
                name={name}
                agent={agent}
                presence={presence}
                photo={(author?.avatarUrl as string | undefined) ?? null}
                color={(author?.avatarColor as string | undefined) ?? null}
              />
            </button>
          </MemberHoverCard>
        )}
      </div>
      <div className="msg-main">
        {!continued && (
          <div className="msg-head">
            <button type="button" className="msg-author" onClick={openProfile}>
              {name}
            </button>
            {!agent && <StatusEmoji member={author ?? null} />}
            {author?.handle && <span className="msg-handle">@{author.handle}</span>}
            {author?.title && <span className="msg-title">· {author.title}</span>}
            <time className="msg-time" dateTime={m.ts} title={new Date(m.ts).toLocaleString()}>
              {messageTimeText(m.ts)}
            </time>
            {m.editedAt && <span className="msg-edited">(edited)</span>}
            {pinMark}
          </div>
        )}
        {continued && pinMark && <div className="pin-line">{pinMark}</div>}
        {editing ? (
          <div className="msg-edit">
            <textarea rows={3} value={draft} onChange={(e) => setDraft(e.target.value)} autoFocus />
            <div className="msg-edit-actions">
              <button
                type="button"
                className="btn btn-primary btn-sm"
                onClick={() => {
                  if (draft !== m.bodyMd) void editMessage(m.id, draft);
                  setEditing(false);
                }}
              >
                Save
              </button>
              <button type="button" className="btn btn-sm" onClick={() => setEditing(false)}>
                Cancel
              </button>
            </div>
          </div>
        ) : (
          <MessageBody body={m.bodyMd} opts={renderOpts} />
        )}
        <AttachmentList attachments={m.attachmentsJson} />
        <Reactions message={m} me={me} directory={directory} spectator={spectator} />
        {!thread && m.replyCount > 0 && (
          <button type="button" className="reply-chip" onClick={() => onOpenThread?.(m.id)}>
            {m.replyCount} {m.replyCount === 1 ? 'reply' : 'replies'}
          </button>
        )}
      </div>
      {showBar && !local && (
        <div
          className="msg-actions"
          role="toolbar"
          aria-label="Message actions"
          onMouseDown={(e) => e.preventDefault()}
        >
          {!spectator && (
            <>
              {QUICK_REACTIONS.map((e) => (
                <button
                  key={e}
                  type="button"
                  title={`React ${e}`}
                  onClick={() => void toggleReaction(m.id, e)}
                >
                  {e}
                </button>
              ))}
              <span className="sep" aria-hidden="true" />
            </>
          )}
          {!thread && (
            <button type="button" title="Reply in thread" onClick={() => onOpenThread?.(m.id)}>
              💬<span className="sr-only">Reply in thread</span>
            </button>
          )}
          {!spectator && !m.parentId && (
            <button
              type="button"
              title="Mark unread from here"
              onClick={() => void markUnreadFrom(qc, m.id)}
            >
              ◉<span className="sr-only">Mark unread from here</span>
            </button>
          )}
          {!spectator && (
            <button
              type="button"
              title={m.pinnedAt ? 'Unpin from channel' : 'Pin to channel'}
              aria-label={m.pinnedAt ? 'Unpin from channel' : 'Pin to channel'}
              aria-pressed={!!m.pinnedAt}
              onClick={() => void togglePin(m.id)}
            >
              📌
            </button>
          )}
          {moderationAvailable && !own && !spectator && (
            <button
              type="button"
              title="Report"
              aria-label="Report this message"
              onClick={() => setReporting(true)}
            >
              ⚑
            </button>
          )}
          {own && !spectator && (
            <button
              type="button"
              title="Edit"
              onClick={() => {
                setDraft(m.bodyMd);
                setEditing(true);
              }}
            >
              ✎<span className="sr-only">Edit</span>
            </button>
          )}
          {!spectator && (own || canModerate) && (
            <button
              type="button"
              className="danger"
              title={own ? 'Delete' : 'Delete (moderator)'}
              onClick={() => {
                if (window.confirm('Delete this message?')) void deleteMessage(m.id);
              }}
            >
              🗑<span className="sr-only">{own ? 'Delete' : 'Delete (moderator)'}</span>
            </button>
          )}
        </div>
      )}
      {reporting && (
        <ReportDialog
          target={{ kind: 'message', id: m.id }}
          label={`${name}'s message`}
          onClose={() => setReporting(false)}
        />
      )}
    </div>
  );
});

function Reactions({
  message,
  me,
  directory,
  spectator,
}: {
  message: Message;
  me: string | null;
  directory: Record<string, DirectoryMember>;
  spectator: boolean;
}) {
  const groups = groupReactions(message.reactions);
  const [tip, setTip] = useState<string | null>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(
    () => () => {
      if (timer.current) clearTimeout(timer.current);
    },
    [],
  );
  if (groups.length === 0) return null;
  return (
    <div className="rx-strip">
      {groups.map((g) => {
        const names = g.memberIds.map((id) => reactorName(id, me, directory));
        const mine = me !== null && g.memberIds.includes(me);
        return (
          <span key={g.emoji} className="rx-wrap">
            <button
              type="button"
              className={mine ? 'rx me' : 'rx'}
              aria-label={`${g.emoji} reacted by ${names.join(', ')}`}
              disabled={spectator}
              onClick={() => void toggleReaction(message.id, g.emoji)}
              onMouseEnter={() => {
                if (timer.current) clearTimeout(timer.current);
                timer.current = setTimeout(() => setTip(g.emoji), 120);
              }}
              onMouseLeave={() => {
                if (timer.current) clearTimeout(timer.current);
                setTip(null);
              }}
            >
              <span>{g.emoji}</span> <span className="rx-count">{g.memberIds.length}</span>
            </button>
            {tip === g.emoji && (
              <span className="rx-tip" role="tooltip">
                <span className="rx-tip-emoji">{g.emoji}</span>
                <span>
                  <b>{joinNames(names)}</b> reacted with {g.emoji}
                </span>
              </span>
            )}
          </span>
        );
      })}
    </div>
  );
}
