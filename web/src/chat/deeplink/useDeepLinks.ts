// Registers the page's deep link handler while the shell bridge exists, and resumes a link that
// waited for sign-in.
import { useQuery, useQueryClient, type QueryClient } from '@tanstack/react-query';
import { useEffect, useMemo } from 'react';
import { useNavigate, type NavigateFunction } from 'react-router-dom';
import { meQuery, offerLoginProof } from '../../foundation/auth';
import { conversationList } from '../../foundation/routing/gate';
import { setDeepLinkHandler } from '../../foundation/shell';
import { shellStore } from '../../foundation/store';
import { apiClient } from '../platform';
import { chatKeys } from '../keys';
import type { Conversation, ConversationsReply, MeRecord } from '../types';
import { DeepLinkHandler, linkTextHandler } from './handler';

// One handler per query cache, so a pending link outlives remounts of the component.
const handlers = new WeakMap<
  QueryClient,
  { handler: DeepLinkHandler; nav: { go: NavigateFunction | null } }
>();

const log = (text: string) => console.info('[shell] ' + text);

function handlerFor(qc: QueryClient) {
  let entry = handlers.get(qc);
  if (entry) return entry;
  const nav: { go: NavigateFunction | null } = { go: null };
  const me = () => qc.getQueryData<MeRecord | null>(chatKeys.me()) ?? null;
  const handler = new DeepLinkHandler({
    isLoggedIn: () => me() !== null,
    currentWorkspaceId: () => me()?.workspaceId ?? null,
    myMemberId: () => me()?.memberId ?? null,
    conversation(id) {
      const list = conversationList(qc.getQueryData(chatKeys.conversations())) as Conversation[];
      const c = list.find((x) => x.id === id);
      return c ? { kind: c.kind, memberIds: Array.isArray(c.memberIds) ? c.memberIds : [] } : null;
    },
    async refreshConversations() {
      await qc.fetchQuery({
        queryKey: chatKeys.conversations(),
        queryFn: () => apiClient.get<ConversationsReply>('/conversations'),
        staleTime: 0,
      });
    },
    navigate: (path) => nav.go?.(path),
    notice(kind) {
      log('notice ' + kind);
      shellStore.getState().setNotice(kind);
    },
    log,
    loginProof: offerLoginProof,
    awaitingSignIn: (waiting) => shellStore.getState().setLinkAwaitingSignIn(waiting),
  });
  entry = { handler, nav };
  handlers.set(qc, entry);
  return entry;
}

export function useDeepLinks(): void {
  const qc = useQueryClient();
  const navigate = useNavigate();
  const me = useQuery(meQuery());
  const ready = !me.isPending;
  const signedIn = ready && !!me.data;
  const entry = useMemo(() => handlerFor(qc), [qc]);

  useEffect(() => {
    entry.nav.go = navigate;
  }, [entry, navigate]);

  // Links that arrive before the session is known stay buffered until it is.
  useEffect(() => {
    if (!ready) return;
    setDeepLinkHandler(linkTextHandler(entry.handler));
    return () => setDeepLinkHandler(null);
  }, [entry, ready]);

  useEffect(() => {
    if (!signedIn) return;
    // After the sign-in screen's own redirect, which runs in the same turn.
    const t = setTimeout(() => void entry.handler.onLoggedIn(), 0);
    return () => clearTimeout(t);
  }, [entry, signedIn]);
}
