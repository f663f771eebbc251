// Shapes of what the chat server sends and accepts. The web client imports these same types,
// so a change of the wire contract breaks the build on both sides.

export type IsoTime = string;

export interface ApiErrorBody {
  error: string;
}

export interface Paged {
  /** Non-empty while more pages exist; pass it back as query key "cursor". */
  nextCursor?: string | null;
}

// ---- auth -------------------------------------------------------------------------------------

export type AuthMode = 'local' | 'sunforge';

export interface AuthConfig {
  mode: AuthMode;
  sunforgeLogin: boolean;
  memberPolicy: string;
}

export interface RegistrationOpen {
  open: boolean;
}

export type WorkspaceRole = 'admin' | 'member' | 'guest';

export interface MeUser {
  id: string;
  name: string;
  handle: string;
  email: string;
  statusEmoji: string | null;
  statusText: string | null;
  statusExpiresAt: IsoTime | null;
  avatarUrl: string | null;
}

export interface MeWorkspace {
  id: string;
  name: string;
  handle: string;
  role: WorkspaceRole;
  mission: string | null;
  budgetUsdMonth: number | null;
}

export interface Me {
  user: MeUser;
  memberId: string | null;
  workspaceId: string | null;
  workspaces: MeWorkspace[];
  spectator: boolean;
}

export interface LoginRequest {
  email: string;
  password: string;
  /** "token" answers the session token instead of setting the cookie; "cookie" by default. */
  session?: 'token' | 'cookie';
}

export interface LoginReply {
  ok: true;
  sessionToken?: string;
}

export interface SignupRequest {
  email: string;
  password: string;
  name: string;
  handle: string;
  workspaceName: string;
  /** As for LoginRequest. */
  session?: 'token' | 'cookie';
}

export interface SignupReply {
  userId: string;
  workspaceId: string;
  memberId: string;
  sessionToken?: string;
}

export interface DeviceStartReply {
  deviceCode: string;
  userCode: string;
  verifyUrl: string;
  expiresInSec: number;
  intervalSec: number;
}

export interface DevicePollRequest {
  deviceCode: string;
  proof?: string;
  session: 'token' | 'cookie';
}

export type DevicePollStatus = 'pending' | 'approved' | 'expired' | 'not_found' | 'denied';

export interface DevicePollReply {
  status: DevicePollStatus;
  sessionToken?: string;
  workspaceId?: string | null;
}

export interface FileTokenReply {
  token: string;
  expiresInSec: number;
}

export interface WsTicketReply {
  ticket: string;
  expiresInSec: number;
}

// ---- invitations, account, workspaces ---------------------------------------------------------

export interface InvitePreview {
  emailHint: string;
  workspace: { name: string; handle: string };
  viewer?: { email: string; alreadyMember: boolean; emailMatches: boolean };
}

export interface PendingInvite {
  id: string;
  email: string;
  createdAt: IsoTime;
  expiresAt: IsoTime;
}

export interface InvitesReply {
  invites: PendingInvite[];
}

export interface InviteCreateReply {
  inviteUrl: string;
  emailSent: boolean;
}

export interface WorkspaceRecord {
  id: string;
  name: string;
  handle: string;
}

// ---- conversations -----------------------------------------------------------------------------

export type ConversationKind = 'channel' | 'dm';

export interface Conversation {
  id: string;
  kind: ConversationKind;
  name: string | null;
  muted: boolean;
  archived: boolean;
  memberIds: string[];
  unreadCount: number;
  unreadMentions: number;
  lastMessageAt: IsoTime | null;
}

export interface ConversationsReply {
  conversations: Conversation[];
}

export interface ConversationDetail {
  conversation: Conversation & { topic: string };
  members: { memberId: string; role: 'admin' | 'member' }[];
}

export interface CreateConversationReply {
  id: string;
  conversation: Conversation;
}

// ---- members -----------------------------------------------------------------------------------

export interface MemberRecord {
  memberId: string;
  kind: 'user' | 'agent';
  name: string;
  handle: string;
  avatarColor: string;
  role: WorkspaceRole;
  avatarUrl?: string | null;
  title?: string | null;
  statusEmoji?: string | null;
  statusText?: string | null;
  statusExpiresAt?: IsoTime | null;
  agentId?: string;
}

export interface MembersReply {
  humans: MemberRecord[];
  agents: MemberRecord[];
}

export interface BlocksReply {
  blocks: { memberId: string; createdAt: IsoTime }[];
}

export type ReportReason = 'spam' | 'harassment' | 'inappropriate' | 'other';

// ---- messages ----------------------------------------------------------------------------------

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
  ts: IsoTime;
  seq: number;
  reactions: Reaction[];
  replyCount: number;
  editedAt?: IsoTime;
  deletedAt?: IsoTime;
  pinnedAt: IsoTime | null;
  pinnedBy: string | null;
}

export interface MessagePage extends Paged {
  /** Oldest first. */
  messages: Message[];
  hasMore: boolean;
}

export interface SendMessageRequest {
  bodyMd: string;
  parentId?: string | null;
  attachments?: Attachment[];
}

export interface SendMessageReply {
  message: Message;
}

export interface PinsReply {
  pins: Message[];
}

// ---- search ------------------------------------------------------------------------------------

export interface SearchMatch {
  id: string;
  bodyMd: string;
  ts: IsoTime;
  author: { name: string; handle: string } | null;
  conversation: {
    id: string;
    kind: ConversationKind;
    name?: string | null;
    otherMemberId?: string | null;
  } | null;
}

export interface SearchReply {
  matches: SearchMatch[];
}

// ---- files -------------------------------------------------------------------------------------

export interface FileEntry {
  key: string;
  name: string;
  contentType: string;
  size: number;
  url: string;
  exists: boolean;
  source: 'message' | 'task_comment';
  messageId?: string;
  commentId?: string;
  taskId?: string;
  taskTitle?: string;
  conversationId?: string;
  conversationKind?: ConversationKind;
  conversationName?: string | null;
  conversationOtherMemberId?: string | null;
  author: { name: string; handle: string; kind: 'user' | 'agent' } | null;
  ts: IsoTime;
}

export interface FilesReply {
  files: FileEntry[];
}

// ---- notifications -----------------------------------------------------------------------------

export interface InboxNotification {
  id: string;
  kind: string;
  title: string;
  body?: string;
  link?: string;
  conversationId?: string;
  taskId?: string;
  readAt: IsoTime | null;
  createdAt: IsoTime;
}

export interface NotificationsReply extends Paged {
  notifications: InboxNotification[];
  hasMore: boolean;
  nextBefore: IsoTime | null;
}

// ---- agents ------------------------------------------------------------------------------------

export interface Agent {
  id: string;
  memberId: string;
  name: string;
  handle: string;
  avatarColor: string;
  status: string;
  kind: string;
  adapter: string;
  model: string;
  title: string | null;
  brief: string | null;
  scopes: string[];
  heartbeatIntervalSec: number;
  configJson: { dmPolicy: string; chainPauseAt: number };
  budgetUsdMonth: number | null;
}

export interface AgentRun {
  id: string;
  status: string;
  trigger: string;
  errorText: string | null;
  traceJson: string[];
  summary: string | null;
  startedAt: IsoTime;
  durationSec?: number;
}

export interface AgentsReply {
  agents: Agent[];
}

export interface AgentDetailReply {
  agent: Agent;
  channels: { id: string; kind: ConversationKind; name: string | null }[];
  recentRuns: AgentRun[];
}

// ---- live events -------------------------------------------------------------------------------

export type PresenceStatus = 'online' | 'away' | 'busy' | 'working' | 'idle' | 'offline';

export interface ResumeInfo {
  v: 1;
  resume: boolean;
  workspaceId: string;
  cursor?: string;
}

export interface LiveEventMap {
  hello: {
    memberId: string;
    userId: string;
    subscribedConversations: string[];
    rt?: ResumeInfo;
  };
  'resume.ok': { replayed: number; cursor: string };
  'resume.resync': { reason: string; cursor?: string };
  ping: Record<string, never>;
  bye: { code: number };
  'message.new': { conversationId: string; message: Message };
  'message.edited': {
    conversationId: string;
    messageId: string;
    bodyMd: string;
    editedAt: IsoTime;
  };
  'message.deleted': { conversationId: string; messageId: string };
  'message.pinned': {
    conversationId: string;
    messageId: string;
    memberId: string;
    pinnedAt: IsoTime | null;
  };
  'reaction.toggled': {
    conversationId: string;
    messageId: string;
    memberId: string;
    emoji: string;
    added: boolean;
  };
  typing: { conversationId: string; memberId: string };
  'presence.update': { memberId: string; status: PresenceStatus };
  'conversation.read': {
    conversationId: string;
    memberId: string;
    lastReadAt: IsoTime | null;
    unread: boolean;
  };
  'membership.revoked': { scope: 'workspace' | 'conversation'; conversationId?: string };
  'agent.run.started': {
    conversationId: string | null;
    agentId: string;
    agentName: string | null;
    agentHandle: string | null;
    runId: string;
    trigger: string;
  };
  'agent.run.finished': {
    conversationId: string | null;
    agentId: string;
    runId: string;
    status: string;
    errors?: string[];
    agentName?: string | null;
    agentHandle?: string | null;
  };
  'agent.runs.snapshot': {
    runs: {
      runId: string;
      agentId: string;
      agentName: string;
      agentHandle: string;
      trigger: string;
      startedAt: IsoTime;
    }[];
  };
  'notification.new': { notification: InboxNotification };
  'notification.read': { notificationId: string | null };
}

export type LiveEventType = keyof LiveEventMap;

export type LiveEvent<T extends LiveEventType = LiveEventType> = {
  [K in T]: { type: K; _c?: string } & LiveEventMap[K];
}[T];

/** The one message a client sends on the WebSocket. */
export interface SubscribeMessage {
  type: 'subscribe';
  conversationId: string;
}
