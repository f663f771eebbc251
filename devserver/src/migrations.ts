// Numbered schema migrations; each runs once, in order, inside a transaction.
export const migrations: { version: number; name: string; sql: string }[] = [
  {
    version: 1,
    name: 'accounts and workspaces',
    sql: `
CREATE TABLE users (
  id TEXT PRIMARY KEY,
  email TEXT NOT NULL UNIQUE,
  name TEXT NOT NULL,
  handle TEXT NOT NULL UNIQUE,
  password_hash TEXT NOT NULL,
  status_emoji TEXT, status_text TEXT, status_expires_at INTEGER,
  avatar_url TEXT,
  last_workspace_id TEXT,
  created_at INTEGER NOT NULL
);
CREATE TABLE workspaces (
  id TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  handle TEXT NOT NULL UNIQUE,
  mission TEXT,
  budget_usd_month REAL,
  event_epoch INTEGER NOT NULL,
  event_seq INTEGER NOT NULL DEFAULT 0,
  event_floor INTEGER NOT NULL DEFAULT 0,
  created_at INTEGER NOT NULL
);
CREATE TABLE members (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  kind TEXT NOT NULL CHECK (kind IN ('user','agent')),
  user_id TEXT REFERENCES users(id) ON DELETE CASCADE,
  role TEXT NOT NULL CHECK (role IN ('admin','member','guest')),
  name TEXT NOT NULL,
  handle TEXT NOT NULL,
  avatar_color TEXT NOT NULL,
  title TEXT,
  created_at INTEGER NOT NULL,
  UNIQUE (workspace_id, user_id)
);
CREATE INDEX members_ws ON members(workspace_id);
CREATE TABLE sessions (
  token_hash TEXT PRIMARY KEY,
  user_id TEXT NOT NULL REFERENCES users(id) ON DELETE CASCADE,
  workspace_id TEXT,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL
);
CREATE TABLE invites (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  email TEXT NOT NULL,
  token_hash TEXT NOT NULL UNIQUE,
  role TEXT NOT NULL DEFAULT 'member',
  created_by TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  last_sent_at INTEGER NOT NULL,
  accepted_at INTEGER,
  revoked_at INTEGER
);
CREATE TABLE device_logins (
  device_code_hash TEXT PRIMARY KEY,
  user_code TEXT NOT NULL UNIQUE,
  proof_hash TEXT,
  status TEXT NOT NULL DEFAULT 'pending',
  user_id TEXT,
  workspace_id TEXT,
  interval_sec INTEGER NOT NULL,
  created_at INTEGER NOT NULL,
  expires_at INTEGER NOT NULL,
  last_poll_at INTEGER
);
`,
  },
  {
    version: 2,
    name: 'conversations and messages',
    sql: `
CREATE TABLE conversations (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  kind TEXT NOT NULL CHECK (kind IN ('channel','dm')),
  name TEXT,
  topic TEXT NOT NULL DEFAULT '',
  archived INTEGER NOT NULL DEFAULT 0,
  next_seq INTEGER NOT NULL DEFAULT 1,
  last_message_at INTEGER,
  created_at INTEGER NOT NULL
);
CREATE INDEX conversations_ws ON conversations(workspace_id);
CREATE TABLE conversation_members (
  conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  member_id TEXT NOT NULL REFERENCES members(id) ON DELETE CASCADE,
  role TEXT NOT NULL DEFAULT 'member',
  muted INTEGER NOT NULL DEFAULT 0,
  last_read_seq INTEGER NOT NULL DEFAULT 0,
  last_read_at INTEGER,
  joined_at INTEGER NOT NULL,
  PRIMARY KEY (conversation_id, member_id)
);
CREATE INDEX conversation_members_member ON conversation_members(member_id);
CREATE TABLE messages (
  id TEXT PRIMARY KEY,
  conversation_id TEXT NOT NULL REFERENCES conversations(id) ON DELETE CASCADE,
  member_id TEXT NOT NULL,
  parent_id TEXT,
  body_md TEXT NOT NULL,
  attachments_json TEXT NOT NULL DEFAULT '[]',
  seq INTEGER NOT NULL,
  ts INTEGER NOT NULL,
  edited_at INTEGER,
  deleted_at INTEGER,
  pinned_at INTEGER,
  pinned_by TEXT,
  reply_count INTEGER NOT NULL DEFAULT 0
);
-- Top-level messages and each thread are numbered on their own, so every timeline is gapless.
CREATE UNIQUE INDEX messages_position ON messages(conversation_id, COALESCE(parent_id, ''), seq);
CREATE INDEX messages_parent ON messages(conversation_id, parent_id, seq);
CREATE TABLE message_mentions (
  message_id TEXT NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
  member_id TEXT NOT NULL,
  PRIMARY KEY (message_id, member_id)
);
CREATE INDEX message_mentions_member ON message_mentions(member_id);
CREATE TABLE reactions (
  message_id TEXT NOT NULL REFERENCES messages(id) ON DELETE CASCADE,
  member_id TEXT NOT NULL,
  emoji TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (message_id, member_id, emoji)
);
CREATE VIRTUAL TABLE messages_fts USING fts5(body_md, message_id UNINDEXED, tokenize = 'unicode61');
`,
  },
  {
    version: 3,
    name: 'files, moderation, notifications, agents, events, telemetry',
    sql: `
CREATE TABLE uploads (
  key TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  member_id TEXT NOT NULL,
  name TEXT NOT NULL,
  content_type TEXT NOT NULL,
  size INTEGER NOT NULL,
  message_id TEXT,
  created_at INTEGER NOT NULL
);
CREATE INDEX uploads_ws ON uploads(workspace_id);
CREATE TABLE blocks (
  workspace_id TEXT NOT NULL,
  member_id TEXT NOT NULL,
  blocked_member_id TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (member_id, blocked_member_id)
);
CREATE TABLE reports (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  reporter_member_id TEXT NOT NULL,
  target_kind TEXT NOT NULL,
  target_id TEXT NOT NULL,
  reason TEXT NOT NULL,
  note TEXT NOT NULL,
  created_at INTEGER NOT NULL
);
CREATE TABLE notifications (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL,
  member_id TEXT NOT NULL,
  kind TEXT NOT NULL,
  title TEXT NOT NULL,
  body TEXT,
  link TEXT,
  conversation_id TEXT,
  task_id TEXT,
  read_at INTEGER,
  created_at INTEGER NOT NULL
);
CREATE INDEX notifications_member ON notifications(member_id, created_at);
CREATE TABLE agents (
  id TEXT PRIMARY KEY,
  workspace_id TEXT NOT NULL REFERENCES workspaces(id) ON DELETE CASCADE,
  member_id TEXT NOT NULL REFERENCES members(id) ON DELETE CASCADE,
  status TEXT NOT NULL DEFAULT 'idle',
  kind TEXT NOT NULL DEFAULT 'hermes',
  adapter TEXT NOT NULL DEFAULT 'socket',
  model TEXT NOT NULL DEFAULT '',
  brief TEXT,
  heartbeat_interval_sec INTEGER NOT NULL DEFAULT 180,
  created_at INTEGER NOT NULL
);
CREATE TABLE agent_runs (
  id TEXT PRIMARY KEY,
  agent_id TEXT NOT NULL,
  conversation_id TEXT,
  trigger TEXT NOT NULL,
  status TEXT NOT NULL,
  error_text TEXT,
  summary TEXT,
  started_at INTEGER NOT NULL,
  finished_at INTEGER
);
CREATE TABLE events (
  workspace_id TEXT NOT NULL,
  seq INTEGER NOT NULL,
  type TEXT NOT NULL,
  payload_json TEXT NOT NULL,
  audience TEXT NOT NULL,
  created_at INTEGER NOT NULL,
  PRIMARY KEY (workspace_id, seq)
);
CREATE TABLE telemetry (
  id INTEGER PRIMARY KEY AUTOINCREMENT,
  kind TEXT NOT NULL,
  content_type TEXT,
  body_json TEXT NOT NULL,
  received_at INTEGER NOT NULL
);
`,
  },
];
