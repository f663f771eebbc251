// Queries and subscriptions the chat's views share.
import { useEffect, useMemo, useSyncExternalStore } from 'react';
import { useInfiniteQuery, useQuery, useQueryClient } from '@tanstack/react-query';
import { ApiError, apiClient, authConfigQuery, eventBus, useMe, useUi } from './platform';
import { chatKeys } from './keys';
import {
  fetchMessagePage,
  markTimelineOpen,
  refreshLatestWindow,
  retainConversationEvents,
  retainTimelineEvents,
} from './chatCache';
import { heldUnreadSnapshot, subscribeHeldUnread } from './heldUnread';
import { olderCursor } from './timelineCache';
import type {
  BlocksReply,
  ConversationDetail,
  ConversationsReply,
  DirectoryMember,
  LiveEvent,
  MembersReply,
  Message,
  PageCursor,
} from './types';

export const subscribeBus = (listener: (ev: LiveEvent) => void) =>
  eventBus.on(listener as Parameters<typeof eventBus.on>[0]);

export function useOwn() {
  const me = useMe().data ?? null;
  const workspace = me?.workspaces?.find((w) => w.id === me.workspaceId);
  return {
    me,
    memberId: me?.memberId ?? null,
    spectator: me?.spectator === true,
    isWorkspaceAdmin: workspace?.role === 'admin',
  };
}

export function useConversations() {
  const qc = useQueryClient();
  useEffect(() => retainConversationEvents(qc, subscribeBus), [qc]);
  const q = useQuery({
    queryKey: chatKeys.conversations(),
    queryFn: () => apiClient.get<ConversationsReply>('/conversations'),
    staleTime: 15_000,
  });
  const list = q.data?.conversations;
  // Subscribe to every listed conversation whenever the list changes; repeats are harmless.
  useEffect(() => {
    for (const c of list ?? []) eventBus.send({ type: 'subscribe', conversationId: c.id });
  }, [list]);
  return { conversations: list ?? [], isLoading: q.isLoading };
}

export function useConversationDetail(id: string | null | undefined) {
  return useQuery({
    queryKey: chatKeys.conversation(id ?? ''),
    queryFn: () => apiClient.get<ConversationDetail>(`/conversations/${encodeURIComponent(id!)}`),
    staleTime: 15_000,
    enabled: !!id,
  });
}

export function useMembers() {
  return useQuery({
    queryKey: chatKeys.members(),
    queryFn: () => apiClient.get<MembersReply>('/members'),
    staleTime: 15_000,
  });
}

export function useDirectory(): Record<string, DirectoryMember> {
  return useUi((s) => s.directory) as unknown as Record<string, DirectoryMember>;
}

export function useHeldUnread(): ReadonlySet<string> {
  return useSyncExternalStore(subscribeHeldUnread, heldUnreadSnapshot, heldUnreadSnapshot);
}

export function useBlocks() {
  const { me, memberId } = useOwn();
  const q = useQuery({
    queryKey: chatKeys.blocks(me?.workspaceId),
    queryFn: () => apiClient.get<BlocksReply>('/blocks'),
    enabled: !!memberId,
    staleTime: 60_000,
    retry: (count, err) => !(err instanceof ApiError && err.status === 404) && count < 2,
  });
  const blocked = useMemo(() => new Set((q.data?.blocks ?? []).map((b) => b.memberId)), [q.data]);
  const moderationAvailable = !(q.error instanceof ApiError && q.error.status === 404);
  return { blocked, moderationAvailable };
}

export function useCanModerate(): boolean {
  const cfg = useQuery(authConfigQuery());
  const { isWorkspaceAdmin } = useOwn();
  return cfg.data?.memberPolicy === 'moderated' && isWorkspaceAdmin;
}

/** One timeline entry: first fill, refresh on reopening, live events and older pages. */
export function useTimeline(conversationId: string, rootId: string | null) {
  const qc = useQueryClient();
  const key = chatKeys.messages(conversationId, rootId);
  useEffect(() => {
    const releaseEvents = retainTimelineEvents(qc, subscribeBus, conversationId, rootId);
    const releaseOpen = markTimelineOpen(qc, conversationId, rootId);
    eventBus.send({ type: 'subscribe', conversationId });
    void refreshLatestWindow(qc, apiClient, conversationId, rootId);
    return () => {
      releaseEvents();
      releaseOpen();
    };
  }, [qc, conversationId, rootId]);
  const q = useInfiniteQuery({
    queryKey: key,
    queryFn: ({ pageParam, signal }) =>
      fetchMessagePage(apiClient, conversationId, rootId, pageParam, signal),
    initialPageParam: null as PageCursor,
    getNextPageParam: () => undefined,
    getPreviousPageParam: (first) => olderCursor(first) ?? undefined,
    staleTime: Infinity,
    gcTime: Infinity,
    refetchOnMount: false,
    refetchOnWindowFocus: false,
    refetchOnReconnect: false,
  });
  const messages = useMemo<Message[]>(
    () => (q.data?.pages ?? []).flatMap((p) => p.messages),
    [q.data],
  );
  return {
    messages,
    isLoading: q.isLoading,
    hasOlder: q.hasPreviousPage,
    isLoadingOlder: q.isFetchingPreviousPage,
    loadOlder: () => {
      if (q.hasPreviousPage && !q.isFetchingPreviousPage) void q.fetchPreviousPage();
    },
  };
}
