// Desktop notification decision, notification text, unread badge count and the open
// conversation: pure functions, so the wiring around them stays thin.
import { formatDeepLink, parseDeepLink } from '../../foundation/deeplink';

export interface DecisionContext {
  meMemberId: string | null;
  workspaceId: string | null;
  windowFocused: boolean;
  openConversationId: string | null;
  conversation(
    id: string,
  ): { kind: string; name: string | null; muted: boolean; memberIds: string[] } | null;
  memberName(id: string): string | null;
}

export type SkipReason =
  | 'not_a_message'
  | 'malformed'
  | 'no_identity'
  | 'own'
  | 'deleted'
  | 'unknown_conversation'
  | 'muted'
  | 'not_addressed'
  | 'empty';

export type Decision =
  | { action: 'skip'; reason: SkipReason }
  | { action: 'inapp' }
  | { action: 'show'; title: string; body: string; link: string; tag: string };

export const FALLBACK_SENDER = 'Parlette';

const isText = (v: unknown): v is string => typeof v === 'string';

export function decideNotification(ev: unknown, ctx: DecisionContext): Decision {
  const e = (ev ?? {}) as Record<string, unknown>;
  if (e.type !== 'message.new') return { action: 'skip', reason: 'not_a_message' };
  const conversationId = e.conversationId;
  const m = e.message as Record<string, unknown> | null | undefined;
  if (
    !isText(conversationId) ||
    !m ||
    typeof m !== 'object' ||
    Array.isArray(m) ||
    !isText(m.id) ||
    !isText(m.memberId)
  ) {
    return { action: 'skip', reason: 'malformed' };
  }
  if (!ctx.meMemberId || !ctx.workspaceId) return { action: 'skip', reason: 'no_identity' };
  if (m.memberId === ctx.meMemberId) return { action: 'skip', reason: 'own' };
  if (m.deletedAt !== undefined && m.deletedAt !== null) {
    return { action: 'skip', reason: 'deleted' };
  }
  const conv = ctx.conversation(conversationId);
  if (!conv) return { action: 'skip', reason: 'unknown_conversation' };
  if (conv.muted) return { action: 'skip', reason: 'muted' };
  const mentions = Array.isArray(m.mentions) ? m.mentions : [];
  if (conv.kind !== 'dm' && !mentions.includes(ctx.meMemberId)) {
    return { action: 'skip', reason: 'not_addressed' };
  }
  let body = notificationText(isText(m.bodyMd) ? m.bodyMd : '');
  if (body === '' && Array.isArray(m.attachmentsJson)) {
    const first = m.attachmentsJson[0] as { name?: unknown } | null | undefined;
    if (first && isText(first.name) && first.name !== '') body = '📎 ' + first.name;
  }
  if (body === '') return { action: 'skip', reason: 'empty' };
  if (ctx.windowFocused && ctx.openConversationId === conversationId) return { action: 'inapp' };

  const sender = ctx.memberName(m.memberId) || FALLBACK_SENDER;
  const title = conv.kind === 'channel' && conv.name ? sender + ' · #' + conv.name : sender;
  const withMessage = formatDeepLink({
    kind: 'conversation',
    workspaceId: ctx.workspaceId,
    conversationId,
    messageId: m.id,
  });
  const link = parseDeepLink(withMessage)
    ? withMessage
    : formatDeepLink({
        kind: 'conversation',
        workspaceId: ctx.workspaceId,
        conversationId,
        messageId: null,
      });
  return { action: 'show', title, body, link, tag: conversationId };
}

// Markdown reduced to one plain line; the order matters (images before links, strong before
// emphasis).
const TEXT_STEPS: [RegExp, string][] = [
  [/```[^\n]*\n?/g, ''],
  [/<[^>]+>/g, ''],
  [/!\[([^\]]*)\]\([^)]*\)/g, '$1'],
  [/\[([^\]]*)\]\([^)]*\)/g, '$1'],
  [/`([^`\n]*)`/g, '$1'],
  [/^\s{0,3}#{1,6}\s+/gm, ''],
  [/^\s*>\s?/gm, ''],
  [/^\s*(?:[-*+]|\d+\.)\s+/gm, ''],
  [/\*\*([^*\n]+)\*\*/g, '$1'],
  [/(^|[^A-Za-z0-9_])__([^_\n]+)__(?![A-Za-z0-9_])/g, '$1$2'],
  [/~~([^~\n]+)~~/g, '$1'],
  [/\*([^*\n]+)\*/g, '$1'],
  [/(^|[^A-Za-z0-9_])_([^_\n]+)_(?![A-Za-z0-9_])/g, '$1$2'],
];

export function notificationText(markdown: string): string {
  let s = markdown;
  for (const [re, to] of TEXT_STEPS) s = s.replace(re, to);
  return s.replace(/\s+/g, ' ').trim();
}

export interface BadgeConversation {
  kind?: string;
  muted?: boolean;
  archived?: boolean;
  unreadCount?: number;
  unreadMentions?: number;
}

const count = (n: unknown): number => (typeof n === 'number' && Number.isFinite(n) ? n : 0);

/** Direct conversations count every unread message, the others only their unread mentions. */
export function badgeCount(conversations: readonly BadgeConversation[] | null | undefined): number {
  let total = 0;
  for (const c of conversations ?? []) {
    if (!c || c.muted || c.archived) continue;
    total += c.kind === 'dm' ? count(c.unreadCount) : count(c.unreadMentions);
  }
  return total;
}

export function openConversationOf(
  path: string,
  conversations: readonly { id: string; kind: string; memberIds?: string[] }[] | null | undefined,
  meMemberId: string | null,
): string | null {
  const seg = (prefix: string) => {
    if (!path.startsWith(prefix)) return '';
    return path.slice(prefix.length).split('/')[0] ?? '';
  };
  const channel = seg('/c/');
  if (channel) return channel;
  const member = seg('/d/');
  if (member) {
    if (!meMemberId) return null;
    // "/d/" + one's own id is the conversation with oneself, not any conversation one is in.
    const dm = (conversations ?? []).find(
      (c) =>
        c.kind === 'dm' &&
        Array.isArray(c.memberIds) &&
        c.memberIds.includes(member) &&
        c.memberIds.includes(meMemberId) &&
        (member !== meMemberId || c.memberIds.every((id) => id === meMemberId)),
    );
    return dm ? dm.id : null;
  }
  return null;
}
