// Shapes of the chat server's replies and live events as the chat screens read them: the wire
// contract's own types, loosened where the client must also cope with older or partial replies.
import type * as Wire from '../../../devserver/src/contract';

export type Attachment = Wire.Attachment;
export type Reaction = Wire.Reaction;

/**
 * A message as the client holds it. Looser than the wire: local copies of a message being sent
 * have no seq yet, and servers that do not number messages send none; edit, delete and pin
 * fields may come as null or not at all.
 */
export interface Message extends Omit<
  Wire.Message,
  'seq' | 'editedAt' | 'deletedAt' | 'pinnedAt' | 'pinnedBy'
> {
  seq?: number;
  editedAt?: string | null;
  deletedAt?: string | null;
  pinnedAt?: string | null;
  pinnedBy?: string | null;
}

export interface MessagePage {
  messages: Message[];
  hasMore: boolean;
}

/** Where an older page starts: a seq when the server numbers messages, else a time. */
export type PageCursor = { beforeSeq: number } | { before: string } | null;

/** A timeline cache entry: pages oldest first, each with the cursor that fetched it. */
export interface TimelineData {
  pages: MessagePage[];
  pageParams: PageCursor[];
}

/** A conversation; the unread fields are absent from servers that keep no read state. */
export interface Conversation extends Omit<Wire.Conversation, 'unreadCount' | 'unreadMentions'> {
  unreadCount?: number;
  unreadMentions?: number;
  topic?: string | null;
}

export interface ConversationsReply {
  conversations: Conversation[];
}

export interface ConversationDetail {
  conversation: Conversation;
  members: { memberId: string; role: string }[];
}

export interface DirectoryMember {
  memberId: string;
  name: string;
  handle: string;
  avatarColor?: string;
  kind: string;
  avatarUrl?: string | null;
  title?: string | null;
  brief?: string | null;
  statusEmoji?: string | null;
  statusText?: string | null;
  statusExpiresAt?: string | null;
}

export interface MembersReply {
  humans: DirectoryMember[];
  agents: DirectoryMember[];
}

export type InboxNotification = Wire.InboxNotification;

export interface NotificationsReply {
  notifications: InboxNotification[];
  hasMore?: boolean;
  nextBefore?: string | null;
}

export interface BlockEntry {
  memberId: string;
  createdAt: string;
}

export interface BlocksReply {
  blocks: BlockEntry[];
}

export interface PinsReply {
  pins: Message[];
}

/** The part of the signed-in record ["me"] the chat reads. */
export interface MeRecord {
  memberId?: string | null;
  workspaceId?: string | null;
  spectator?: boolean;
  user?: { name?: string; handle?: string; statusEmoji?: string | null } | null;
  workspaces?: { id?: string; workspaceId?: string; role?: string }[];
}

/** A live event as the bus delivers it; fields depend on `type`. */
export interface LiveEvent {
  type: string;
  [field: string]: unknown;
}
