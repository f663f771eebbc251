// Resolving /d/:memberId to a direct conversation, creating it when needed.
import type { QueryClient } from '@tanstack/react-query';
import { chatKeys } from './keys';
import { findDirectConversation } from './conversationList';
import type { ChatApi } from './chatCache';
import type { Conversation } from './types';

const inflight = new Map<string, Promise<string>>();

/**
 * The id of the direct conversation with `target` (oneself included). Unless spectating, a
 * missing one is created; at most one creation runs per target member.
 */
export function openDirectConversation(
  qc: QueryClient,
  api: ChatApi,
  conversations: Conversation[],
  me: string,
  target: string,
  spectator: boolean,
): Promise<string | null> {
  const found = findDirectConversation(conversations, me, target);
  if (found) return Promise.resolve(found.id);
  if (spectator) return Promise.resolve(null);
  let p = inflight.get(target);
  if (!p) {
    p = api
      .post<{ id?: string }>('/conversations', { kind: 'dm', memberIds: [target] })
      .then((reply) => {
        if (!reply || typeof reply.id !== 'string') throw new Error('malformed_reply');
        void qc.invalidateQueries({ queryKey: chatKeys.conversations() });
        return reply.id;
      })
      .finally(() => inflight.delete(target));
    inflight.set(target, p);
  }
  return p;
}
