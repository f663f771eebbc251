// Small builders for the chat's unit tests.
import type { Message, MessagePage, TimelineData } from './types';

export function msg(id: string, seq?: number, extra: Partial<Message> = {}): Message {
  const m: Message = {
    id,
    conversationId: 'c1',
    memberId: 'u1',
    parentId: null,
    bodyMd: id,
    attachmentsJson: [],
    mentions: [],
    ts: '2026-01-01T10:00:00.000Z',
    reactions: [],
    replyCount: 0,
    ...extra,
  };
  if (seq !== undefined) m.seq = seq;
  return m;
}

export function page(messages: Message[], hasMore: boolean): MessagePage {
  return { messages, hasMore };
}

export function entry(...pages: MessagePage[]): TimelineData {
  return { pages, pageParams: pages.map(() => null) };
}

export function ids(data: TimelineData | undefined): string[] {
  return (data?.pages ?? []).flatMap((p) => p.messages.map((m) => m.id));
}
