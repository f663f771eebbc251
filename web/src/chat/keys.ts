// Query keys of the chat's cache entries: the shared builders, plus the chat-only ones.
import { queryKeys } from '../foundation/api';

export const chatKeys = {
  ...queryKeys,
  messagesAll: queryKeys.allMessages,
  blocks: (workspaceId: string | null | undefined) => queryKeys.blocks(workspaceId ?? ''),
};
