// Inside the desktop shell: a desktop notification for each new message that calls for one, and
// the unread badge kept in step with the cached conversation list.
import type { QueryClient } from '@tanstack/react-query';
import type { ShellBridge } from '../../foundation/shell';
import { conversationList } from '../../foundation/routing/gate';
import { chatKeys } from '../keys';
import type { Conversation, LiveEvent, MeRecord } from '../types';
import { badgeCount, decideNotification, openConversationOf, type DecisionContext } from './decide';

export interface NotifyDeps {
  bridge: ShellBridge;
  qc: QueryClient;
  subscribe(listener: (ev: LiveEvent) => void): () => void;
  memberName(id: string): string | null;
  path(): string;
  windowFocused(): boolean;
}

function cachedConversations(qc: QueryClient): Conversation[] {
  return conversationList(qc.getQueryData(chatKeys.conversations())) as Conversation[];
}

export function decisionContext(deps: NotifyDeps): DecisionContext {
  const me = deps.qc.getQueryData<MeRecord | null>(chatKeys.me()) ?? null;
  const meMemberId = me && typeof me.memberId === 'string' ? me.memberId : null;
  const list = cachedConversations(deps.qc);
  return {
    meMemberId,
    workspaceId: me && typeof me.workspaceId === 'string' ? me.workspaceId : null,
    windowFocused: deps.windowFocused(),
    openConversationId: openConversationOf(deps.path(), list, meMemberId),
    conversation(id) {
      const c = list.find((x) => x.id === id);
      if (!c) return null;
      return {
        kind: c.kind,
        name: c.name ?? null,
        muted: c.muted === true,
        memberIds: Array.isArray(c.memberIds) ? c.memberIds : [],
      };
    },
    memberName: deps.memberName,
  };
}

/** Starts both halves; answers the stopper. Failures of the shell never reach the caller. */
export function startDesktopNotifications(deps: NotifyDeps): () => void {
  const { bridge, qc } = deps;
  const fire = (command: string, args: Record<string, unknown>) => {
    try {
      bridge.invoke(command, args).catch(() => undefined);
    } catch {
      // notifications and the badge are best effort
    }
  };

  const offBus = deps.subscribe((ev) => {
    if (ev.type !== 'message.new') return;
    const d = decideNotification(ev, decisionContext(deps));
    if (d.action !== 'show') return;
    fire('notify_show', { title: d.title, body: d.body, link: d.link, tag: d.tag });
  });

  let lastSent = -1;
  const syncBadge = () => {
    const n = badgeCount(cachedConversations(qc));
    if (n === lastSent) return;
    lastSent = n;
    fire('badge_set', { count: n });
  };
  syncBadge();
  const offCache = qc.getQueryCache().subscribe((e) => {
    if (e.query.queryKey[0] === chatKeys.conversations()[0]) syncBadge();
  });

  return () => {
    offBus();
    offCache();
  };
}
