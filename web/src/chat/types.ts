// Shapes of the chat server's replies and live events that the chat screens read.

export interface Attachment {
  key: string;
  name: string;
  contentType: string;
  size: number;
  url: string;
}

export interface Reaction {
  emoji: string;
  memberId: string;
}

export interface Message {
  id: string;
  conversationId: string;
  memberId: string;
  parentId: string | null;
  bodyMd: string;
  attachmentsJson: Attachment[];
  mentions: string[];
  ts: string;
  seq?: number;
  reactions: Reaction[];
  replyCount: number;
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

export interface Conversation {
  id: string;
  kind: string;
  name: string | null;
  muted: boolean;
  archived: boolean;
  memberIds: string[];
  unreadCount?: number;
  unreadMentions?: number;
  lastMessageAt: string | null;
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

export interface InboxNotification {
  id: string;
  kind: string;
  title: string;
  body?: string;
  link?: string;
  conversationId?: string;
  taskId?: string;
  readAt: string | null;
  createdAt: string;
}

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
