// The channel page (/c/:id), the direct conversation page (/d/:memberId) and the thread pane.
import { useCallback, useEffect, useMemo, useRef, useState, useSyncExternalStore } from 'react';
import { useLocation, useNavigate, useParams } from 'react-router-dom';
import { useQuery, useQueryClient } from '@tanstack/react-query';
import {
  apiClient,
  Avatar,
  errorText,
  Menu,
  uiStore,
  useUi,
  Dialog,
  type MenuItem,
} from './platform';
import {
  useConversationDetail,
  useConversations,
  useDirectory,
  useCanModerate,
  useOwn,
  useTimeline,
} from './hooks';
import { chatKeys } from './keys';
import {
  markConversationRead,
  markNotificationsReadByConversation,
  sendMessage,
} from './chatCache';
import { releaseUnread } from './heldUnread';
import { Timeline } from './Timeline';
import { Composer } from './Composer';
import { openDirectConversation } from './directConversation';
import { pinPreview } from './reactions';
import { findDirectConversation } from './conversationList';
import type {
  Attachment,
  Conversation,
  DirectoryMember,
  Message,
  PinsReply,
  TimelineData,
} from './types';

const enc = encodeURIComponent;

function useReadMarking(conversationId: string | null, loadedCount: number) {
  const qc = useQueryClient();
  useEffect(() => {
    if (!conversationId) return;
    releaseUnread(conversationId);
    void markNotificationsReadByConversation(qc, apiClient, conversationId);
  }, [qc, conversationId]);
  useEffect(() => {
    if (conversationId) markConversationRead(qc, apiClient, conversationId);
  }, [qc, conversationId, loadedCount]);
}

function useUnknownAuthors(authorIds: string[], directory: Record<string, DirectoryMember>) {
  const qc = useQueryClient();
  const asked = useRef(new Set<string>());
  useEffect(() => {
    if (Object.keys(directory).length === 0) return;
    const missing = authorIds.filter(
      (id) => id !== 'me' && !directory[id] && !asked.current.has(id),
    );
    if (missing.length === 0) return;
    missing.forEach((id) => asked.current.add(id));
    void qc.invalidateQueries({ queryKey: chatKeys.members() });
  }, [qc, authorIds, directory]);
}

function TypingLine({ conversationId }: { conversationId: string }) {
  const marks = useUi((s) => s.typing[conversationId]);
  const directory = useDirectory();
  const { memberId } = useOwn();
  const names = Object.keys(marks ?? {})
    .filter((id) => id !== memberId)
    .map((id) => directory[id]?.name || 'someone');
  return (
    <div className="typing-line" aria-live="polite">
      {names.length > 0 && (
        <>
          <span className="typing-dots" aria-hidden="true">
            <i />
            <i />
            <i />
          </span>
          {names.join(', ')} is typing…
        </>
      )}
    </div>
  );
}

/** The conversation's timeline, composer and read marking, shared by both page kinds. */
function ConversationBody({
  conversation,
  placeholder,
  channel,
}: {
  conversation: Conversation;
  placeholder: string;
  channel: boolean;
}) {
  const qc = useQueryClient();
  const id = conversation.id;
  const canModerate = useCanModerate();
  const tl = useTimeline(id, null);
  const directory = useDirectory();
  const authorIds = useMemo(() => [...new Set(tl.messages.map((m) => m.memberId))], [tl.messages]);
  useUnknownAuthors(channel ? authorIds : [], directory);
  useReadMarking(id, tl.messages.length);
  const onSend = useCallback(
    (body: string, attachments: Attachment[]) =>
      sendMessage(qc, apiClient, id, null, body, attachments),
    [qc, id],
  );
  const onTyping = useCallback(() => {
    apiClient.post(`/conversations/${enc(id)}/typing`).catch(() => undefined);
  }, [id]);
  const openThread = useCallback(
    (rootId: string) => uiStore.getState().openThread(id, rootId),
    [id],
  );
  return (
    <>
      <Timeline
        messages={tl.messages}
        canModerate={channel && canModerate}
        hasOlder={tl.hasOlder}
        isLoadingOlder={tl.isLoadingOlder}
        loadOlder={tl.loadOlder}
        onOpenThread={openThread}
      />
      {channel && <TypingLine conversationId={id} />}
      {conversation.archived ? (
        <div className="archived-notice" data-testid="archived-notice">
          This channel is archived — it&apos;s read-only. An admin can unarchive it from the channel
          menu.
        </div>
      ) : (
        <Composer
          placeholder={placeholder}
          conversationId={id}
          onSend={onSend}
          onTyping={onTyping}
        />
      )}
    </>
  );
}

function countText(n: number, one: string, many: string) {
  return `${n} ${n === 1 ? one : many}`;
}

export function ConversationPage() {
  const { id = '' } = useParams();
  const { conversations } = useConversations();
  const detail = useConversationDetail(id);
  const directory = useDirectory();
  const { memberId, spectator } = useOwn();
  const listed = conversations.find((c) => c.id === id);
  const conv = listed ?? detail.data?.conversation;
  const archived = !!listed?.archived || !!detail.data?.conversation.archived;
  const pins = useQuery({
    queryKey: chatKeys.pins(id),
    queryFn: () => apiClient.get<PinsReply>(`/conversations/${enc(id)}/pins`),
    enabled: !!id,
  });
  const [dialog, setDialog] = useState<null | 'pins' | 'members' | 'rename'>(null);
  if (!conv) {
    return (
      <div className="chat-page">
        <header className="chat-header">
          <h1 className="chat-title">#…</h1>
        </header>
        <div className="timeline-empty">Loading…</div>
      </div>
    );
  }
  const isChannel = conv.kind !== 'dm';
  const others = conv.memberIds.filter((m) => m !== memberId);
  const dmNames =
    others.map((m) => directory[m]?.name ?? '…').join(', ') ||
    (directory[memberId ?? '']?.name ?? '…');
  const title = isChannel ? `#${conv.name ?? '…'}` : dmNames;
  const topic = detail.data?.conversation.topic;
  const pinCount = pins.data?.pins?.length ?? 0;
  const memberCount = detail.data?.members.length ?? conv.memberIds.length;
  const placeholder = isChannel ? `Message #${conv.name ?? ''}` : `Message ${dmNames}`;
  return (
    <div className="chat-page">
      <header className="chat-header">
        <div className="chat-heading">
          <h1 className="chat-title">{title}</h1>
          {topic && <div className="chat-topic">{topic}</div>}
        </div>
        <div className="chat-header-actions">
          {pinCount > 0 && (
            <button
              type="button"
              className="hdr-btn"
              title="Pinned messages"
              aria-label={`Pinned messages (${pinCount})`}
              onClick={() => setDialog('pins')}
            >
              📌 {pinCount}
            </button>
          )}
          <button type="button" className="hdr-btn" onClick={() => setDialog('members')}>
            {countText(memberCount, 'member', 'members')}
          </button>
          {!spectator && (
            <ChannelMenu
              conversation={{ ...conv, archived }}
              isChannel={isChannel}
              onRename={() => setDialog('rename')}
            />
          )}
        </div>
      </header>
      <ConversationBody
        conversation={{ ...conv, archived }}
        placeholder={placeholder}
        channel={isChannel}
      />
      {dialog === 'pins' && <PinnedDialog conversationId={id} onClose={() => setDialog(null)} />}
      {dialog === 'members' && (
        <MembersDialog conversationId={id} onClose={() => setDialog(null)} />
      )}
      {dialog === 'rename' && (
        <RenameDialog conversation={conv} topic={topic ?? ''} onClose={() => setDialog(null)} />
      )}
    </div>
  );
}

function ChannelMenu({
  conversation: c,
  isChannel,
  onRename,
}: {
  conversation: Conversation;
  isChannel: boolean;
  onRename(): void;
}) {
  const qc = useQueryClient();
  const navigate = useNavigate();
  const detail = useConversationDetail(c.id);
  const { memberId } = useOwn();
  const admin =
    detail.data?.members.some((m) => m.memberId === memberId && m.role === 'admin') ?? false;
  const name = c.name || 'this channel';
  const inv = (...keys: readonly (readonly unknown[])[]) =>
    keys.forEach((k) => void qc.invalidateQueries({ queryKey: k }));
  const run = async (label: string, fn: () => Promise<unknown>, after: () => void) => {
    try {
      await fn();
      after();
    } catch (err) {
      window.alert(`${label} failed: ${errorText(err)}`);
    }
  };
  const mute = () =>
    run(
      'Mute',
      () => apiClient.post(`/conversations/${enc(c.id)}/mute`, { muted: !c.muted }),
      () => inv(chatKeys.conversations()),
    );
  if (!isChannel) {
    return (
      <button
        type="button"
        className="hdr-btn"
        title={c.muted ? 'Unmute conversation' : 'Mute conversation'}
        onClick={() => void mute()}
      >
        {c.muted ? '🔕' : '🔔'}
      </button>
    );
  }
  const items: MenuItem[] = [
    { label: c.muted ? 'Unmute channel' : 'Mute channel', onSelect: () => void mute() },
  ];
  if (admin) {
    items.push({ label: 'Rename channel', onSelect: onRename });
    if (c.archived)
      items.push({
        label: 'Unarchive channel',
        onSelect: () =>
          void run(
            'Unarchive',
            () => apiClient.post(`/conversations/${enc(c.id)}/unarchive`),
            () => inv(chatKeys.conversations(), chatKeys.conversation(c.id)),
          ),
      });
    else
      items.push({
        label: 'Archive channel',
        onSelect: () => {
          if (
            !window.confirm(
              `Archive #${name}? It'll be hidden for everyone but history is preserved.`,
            )
          )
            return;
          void run(
            'Archive',
            () => apiClient.post(`/conversations/${enc(c.id)}/archive`),
            () => {
              inv(chatKeys.conversations());
              navigate('/members');
            },
          );
        },
      });
    items.push({
      label: 'Delete channel…',
      danger: true,
      onSelect: () => {
        if (
          !window.confirm(
            `Permanently delete #${name}? All messages, reactions, and memberships will be removed. This cannot be undone.`,
          )
        )
          return;
        const typed = window.prompt(`Type the channel name (#${name}) to confirm:`);
        if (typed === null) return;
        if (typed !== c.name) {
          window.alert("Name didn't match — not deleted.");
          return;
        }
        void run(
          'Delete',
          () => apiClient.del(`/conversations/${enc(c.id)}`),
          () => {
            inv(chatKeys.conversations());
            navigate('/members');
          },
        );
      },
    });
  }
  return <Menu label="Channel actions" button={<span aria-hidden="true">⋯</span>} items={items} />;
}

function RenameDialog({
  conversation: c,
  topic: initialTopic,
  onClose,
}: {
  conversation: Conversation;
  topic: string;
  onClose(): void;
}) {
  const qc = useQueryClient();
  const [name, setName] = useState(c.name ?? '');
  const [topic, setTopic] = useState(initialTopic);
  const [saving, setSaving] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const save = async () => {
    setSaving(true);
    setError(null);
    try {
      await apiClient.patch(`/conversations/${enc(c.id)}`, { name, topic });
      void qc.invalidateQueries({ queryKey: chatKeys.conversations() });
      void qc.invalidateQueries({ queryKey: chatKeys.conversation(c.id) });
      onClose();
    } catch (err) {
      setError(errorText(err));
    } finally {
      setSaving(false);
    }
  };
  return (
    <Dialog title="Rename channel" onClose={onClose}>
      <form
        onSubmit={(e) => {
          e.preventDefault();
          if (!saving && name.trim()) void save();
        }}
      >
        <label className="field-label" htmlFor="rename-name">
          Name
        </label>
        <div className="input-prefix">
          <span>#</span>
          <input
            id="rename-name"
            value={name}
            onChange={(e) => setName(e.target.value)}
            autoFocus
          />
        </div>
        <label className="field-label" htmlFor="rename-topic">
          Topic
        </label>
        <textarea
          id="rename-topic"
          rows={2}
          value={topic}
          onChange={(e) => setTopic(e.target.value)}
        />
        {error && (
          <div className="form-alert" role="alert">
            {error}
          </div>
        )}
        <div className="dialog-actions">
          <button type="button" className="btn" onClick={onClose}>
            Cancel
          </button>
          <button type="submit" className="btn btn-primary" disabled={saving || !name.trim()}>
            {saving ? 'Saving…' : 'Save'}
          </button>
        </div>
      </form>
    </Dialog>
  );
}

function MembersDialog({ conversationId, onClose }: { conversationId: string; onClose(): void }) {
  const qc = useQueryClient();
  const detail = useConversationDetail(conversationId);
  const directory = useDirectory();
  const { memberId, spectator } = useOwn();
  const [busy, setBusy] = useState<Set<string>>(new Set());
  const [error, setError] = useState<string | null>(null);
  const members = detail.data?.members ?? [];
  const admin = members.some((m) => m.memberId === memberId && m.role === 'admin');
  const rows = members
    .map((m) => {
      const d = directory[m.memberId];
      return {
        ...m,
        name: d?.name ?? 'unknown',
        handle: d?.handle ?? 'unknown',
        color: (d?.avatarColor as string) ?? 'slate',
        agent: d?.kind === 'agent',
      };
    })
    .sort((a, b) => a.name.localeCompare(b.name));
  const inChannel = new Set(members.map((m) => m.memberId));
  const addable = Object.values(directory)
    .filter((d) => d.kind === 'agent' && !inChannel.has(d.memberId))
    .sort((a, b) => (a.name ?? '').localeCompare(b.name ?? ''));
  const act = async (
    id: string,
    fn: () => Promise<unknown>,
    keys: readonly (readonly unknown[])[],
  ) => {
    if (busy.has(id)) return;
    setBusy((s) => new Set(s).add(id));
    setError(null);
    try {
      await fn();
      keys.forEach((k) => void qc.invalidateQueries({ queryKey: k }));
    } catch (err) {
      setError(errorText(err));
    } finally {
      setBusy((s) => {
        const n = new Set(s);
        n.delete(id);
        return n;
      });
    }
  };
  return (
    <Dialog
      title="Channel members"
      description={`${members.length} in this channel`}
      onClose={onClose}
      className="members-dialog"
    >
      {error && (
        <div className="form-alert" role="alert">
          {error}
        </div>
      )}
      <ul className="member-rows">
        {rows.map((r) => (
          <li key={r.memberId} className="member-row">
            <Avatar name={r.name} agent={r.agent} color={r.color} size="sm" />
            <span className="member-name">{r.name}</span>
            <span className="muted">@{r.handle}</span>
            {r.role === 'admin' && <span className="tag">admin</span>}
            {admin && !spectator && r.memberId !== memberId && (
              <button
                type="button"
                className="btn btn-sm"
                title="Remove from channel"
                disabled={busy.has(r.memberId)}
                onClick={() => {
                  if (!window.confirm('Remove this member from the channel?')) return;
                  void act(
                    r.memberId,
                    () =>
                      apiClient.del(
                        `/conversations/${enc(conversationId)}/members/${enc(r.memberId)}`,
                      ),
                    [chatKeys.conversation(conversationId), chatKeys.conversations()],
                  );
                }}
              >
                {' '}
                Remove
              </button>
            )}
          </li>
        ))}
      </ul>
      {!spectator && addable.length > 0 && (
        <>
          <h3 className="dialog-subhead">Agents you can add</h3>
          <ul className="member-rows">
            {addable.map((a) => (
              <li key={a.memberId} className="member-row">
                <Avatar name={a.name} agent size="sm" />
                <span className="member-name">{a.name}</span>
                <button
                  type="button"
                  className="btn btn-sm"
                  title="Add to channel"
                  disabled={busy.has(a.memberId)}
                  onClick={() =>
                    void act(
                      a.memberId,
                      () =>
                        apiClient.post(`/conversations/${enc(conversationId)}/members`, {
                          memberIds: [a.memberId],
                        }),
                      [
                        chatKeys.conversation(conversationId),
                        chatKeys.conversations(),
                        chatKeys.members(),
                      ],
                    )
                  }
                >
                  {busy.has(a.memberId) ? 'Adding…' : 'Add'}
                </button>
              </li>
            ))}
          </ul>
        </>
      )}
    </Dialog>
  );
}

function PinnedDialog({ conversationId, onClose }: { conversationId: string; onClose(): void }) {
  const directory = useDirectory();
  const pins = useQuery({
    queryKey: chatKeys.pins(conversationId),
    queryFn: () => apiClient.get<PinsReply>(`/conversations/${enc(conversationId)}/pins`),
  });
  const list = pins.data?.pins ?? [];
  return (
    <Dialog
      title="Pinned messages"
      description="Hover any message and click the pin to keep it here."
      onClose={onClose}
      className="pins-dialog"
    >
      {pins.isLoading ? (
        <p className="muted">Loading pinned messages…</p>
      ) : list.length === 0 ? (
        <p className="muted">
          Nothing pinned yet. Pin a decision, a link, or a standing rule so it stops drowning in
          scrollback.
        </p>
      ) : (
        <ul className="pin-list">
          {list.map((p) => (
            <li key={p.id} className="pin-item">
              <div className="pin-who">
                <b>{directory[p.memberId]?.name ?? 'Unknown'}</b>
                {p.pinnedBy && directory[p.pinnedBy] && (
                  <span className="muted"> · pinned by {directory[p.pinnedBy]!.name}</span>
                )}
              </div>
              <div className="pin-body">{pinPreview(p.bodyMd)}</div>
            </li>
          ))}
        </ul>
      )}
    </Dialog>
  );
}

export function DirectConversationPage() {
  const { memberId: target = '' } = useParams();
  const qc = useQueryClient();
  const { conversations } = useConversations();
  const { memberId: me, spectator } = useOwn();
  const directory = useDirectory();
  const presence = useUi((s) => s.presence[target] ?? null);
  const [convId, setConvId] = useState<string | null>(null);
  useEffect(() => {
    setConvId(null);
    if (!me) return;
    let live = true;
    openDirectConversation(qc, apiClient, conversations, me, target, spectator).then(
      (id) => live && setConvId(id),
      () => undefined,
    );
    return () => {
      live = false;
    };
  }, [qc, conversations, me, target, spectator]);
  const member = directory[target];
  const name = member?.name ?? 'unknown';
  const agent = member?.kind === 'agent';
  const conv = conversations.find((c) => c.id === convId);
  return (
    <div className="chat-page">
      <header className="chat-header">
        <button
          type="button"
          className="dm-head"
          title={`View ${name}'s profile`}
          onClick={() => uiStore.getState().openDetails(target)}
        >
          <Avatar
            name={name}
            agent={agent}
            presence={presence ?? (agent ? 'idle' : 'offline')}
            photo={(member?.avatarUrl as string) ?? null}
            color={(member?.avatarColor as string) ?? null}
          />
          <span className="chat-heading">
            <span className="chat-title">{name}</span>
            <span className="muted"> @{member?.handle ?? ''}</span>
            {!agent && member?.statusText && (
              <span className="chat-topic">{member.statusText as string}</span>
            )}
          </span>
        </button>
        {conv && !spectator && (
          <div className="chat-header-actions">
            <ChannelMenu conversation={conv} isChannel={false} onRename={() => undefined} />
          </div>
        )}
      </header>
      {spectator ? (
        <div className="timeline-empty">
          Direct messages are private — this public view can&apos;t open them.
        </div>
      ) : conv ? (
        <ConversationBody conversation={conv} placeholder={`Message ${name}`} channel={false} />
      ) : (
        <div className="timeline-empty">opening conversation…</div>
      )}
    </div>
  );
}

/** Cached top-level messages of a conversation, without fetching. */
function useCachedTopLevel(conversationId: string | null): Message[] {
  const qc = useQueryClient();
  const key = chatKeys.messages(conversationId ?? '', null);
  const read = useCallback(() => qc.getQueryData<TimelineData>(key), [qc, key]);
  const data = useSyncExternalStore(
    useCallback((cb) => qc.getQueryCache().subscribe(cb), [qc]),
    read,
    read,
  );
  return useMemo(() => (data?.pages ?? []).flatMap((p) => p.messages), [data]);
}

/** The conversation whose page the route shows, if any. */
function useShownConversationId(): string | null {
  const { pathname } = useLocation();
  const { conversations } = useConversations();
  const { memberId } = useOwn();
  const c = /^\/c\/([^/]+)/.exec(pathname);
  if (c) return decodeURIComponent(c[1]!);
  const d = /^\/d\/([^/]+)/.exec(pathname);
  if (d && memberId)
    return findDirectConversation(conversations, memberId, decodeURIComponent(d[1]!))?.id ?? null;
  return null;
}

/** The thread pane beside the main area while a thread of the shown conversation is open. */
export function ThreadPane() {
  const convId = useUi((s) => s.threadConvId);
  const rootId = useUi((s) => s.threadRootId);
  const width = useUi((s) => s.threadWidth);
  const shown = useShownConversationId();
  const top = useCachedTopLevel(convId);
  const root = rootId ? top.find((m) => m.id === rootId) : undefined;
  if (!convId || !rootId || !root || shown !== convId) return null;
  return <ThreadPaneBody conversationId={convId} root={root} width={width} />;
}

function ThreadPaneBody({
  conversationId,
  root,
  width,
}: {
  conversationId: string;
  root: Message;
  width: number;
}) {
  const qc = useQueryClient();
  const rootId = root.id;
  const replies = useTimeline(conversationId, rootId);
  const messages = useMemo(() => [root, ...replies.messages], [root, replies.messages]);
  const onSend = useCallback(
    (body: string, attachments: Attachment[]) =>
      sendMessage(qc, apiClient, conversationId, rootId, body, attachments),
    [qc, conversationId, rootId],
  );
  const n = replies.messages.filter((m) => !m.deletedAt).length;
  const onDrag = (e: React.PointerEvent) => {
    e.preventDefault();
    const startX = e.clientX;
    const startW = width;
    const body = document.body;
    const prev = [body.style.cursor, body.style.userSelect];
    body.style.cursor = 'col-resize';
    body.style.userSelect = 'none';
    const move = (ev: PointerEvent) =>
      uiStore.getState().setThreadWidth(startW - (ev.clientX - startX));
    const up = () => {
      body.style.cursor = prev[0]!;
      body.style.userSelect = prev[1]!;
      window.removeEventListener('pointermove', move);
      window.removeEventListener('pointerup', up);
    };
    window.addEventListener('pointermove', move);
    window.addEventListener('pointerup', up);
  };
  return (
    <aside className="thread-pane" style={{ width }} aria-label="Thread">
      <div
        className="pane-resize"
        role="separator"
        aria-orientation="vertical"
        title="Drag to resize"
        onPointerDown={onDrag}
      />
      <header className="thread-head">
        <div>
          <h2>Thread</h2>
          <span className="muted">{countText(n, 'reply', 'replies')}</span>
        </div>
        <button
          type="button"
          className="icon-btn"
          title="Close thread"
          aria-label="Close thread"
          onClick={() => uiStore.getState().closeThread()}
        >
          ×
        </button>
      </header>
      <Timeline messages={messages} thread />
      <Composer
        placeholder="Reply in thread…"
        conversationId={conversationId}
        draftScope={`thread:${rootId}`}
        hideHint
        onSend={onSend}
      />
    </aside>
  );
}
