// Message actions: each asks the server; the live event that follows changes the timeline.
import type { QueryClient } from '@tanstack/react-query';
import { apiClient } from './platform';
import { chatKeys } from './keys';
import { holdUnread } from './heldUnread';
import type { BlocksReply } from './types';

const enc = encodeURIComponent;

export const toggleReaction = (id: string, emoji: string) =>
  apiClient.post(`/messages/${enc(id)}/reactions`, { emoji }).catch(() => undefined);

export const togglePin = (id: string) =>
  apiClient.post(`/messages/${enc(id)}/pin`, {}).catch(() => undefined);

export const editMessage = (id: string, bodyMd: string) =>
  apiClient.patch(`/messages/${enc(id)}`, { bodyMd }).catch(() => undefined);

export const deleteMessage = (id: string) =>
  apiClient.del(`/messages/${enc(id)}`).catch(() => undefined);

export async function markUnreadFrom(qc: QueryClient, id: string): Promise<void> {
  try {
    const reply = await apiClient.post<{ conversationId?: string }>(
      `/messages/${enc(id)}/unread-from`,
      {},
    );
    if (reply && typeof reply.conversationId === 'string') {
      holdUnread(reply.conversationId);
      void qc.invalidateQueries({ queryKey: chatKeys.conversations() });
    }
  } catch {
    // the conversation stays as it was
  }
}

export function sendReport(
  target: { kind: 'message' | 'member'; id: string },
  reason: string,
  note: string,
) {
  const path =
    target.kind === 'message'
      ? `/messages/${enc(target.id)}/report`
      : `/members/${enc(target.id)}/report`;
  return apiClient.post(path, { reason, note });
}

/** Blocks or unblocks with an optimistic list that is put back on failure. */
export async function setBlocked(
  qc: QueryClient,
  workspaceId: string | null | undefined,
  memberId: string,
  blocked: boolean,
): Promise<void> {
  const key = chatKeys.blocks(workspaceId);
  await qc.cancelQueries({ queryKey: key, exact: true });
  const before = qc.getQueryData<BlocksReply>(key);
  qc.setQueryData<BlocksReply>(key, (old) => {
    const list = old?.blocks ?? [];
    if (blocked) {
      if (list.some((b) => b.memberId === memberId)) return old ?? { blocks: list };
      return {
        ...(old ?? {}),
        blocks: [{ memberId, createdAt: new Date().toISOString() }, ...list],
      };
    }
    return { ...(old ?? {}), blocks: list.filter((b) => b.memberId !== memberId) };
  });
  try {
    if (blocked) await apiClient.post('/blocks', { memberId });
    else await apiClient.del(`/blocks/${enc(memberId)}`);
  } catch (err) {
    qc.setQueryData(key, before);
    throw err;
  } finally {
    void qc.invalidateQueries({ queryKey: key });
  }
}
