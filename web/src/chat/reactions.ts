// Reaction strip texts under a message.
import type { DirectoryMember, Reaction } from './types';

export interface ReactionGroup {
  emoji: string;
  memberIds: string[];
}

export function groupReactions(reactions: Reaction[] | null | undefined): ReactionGroup[] {
  const groups: ReactionGroup[] = [];
  for (const r of reactions ?? []) {
    let g = groups.find((x) => x.emoji === r.emoji);
    if (!g) {
      g = { emoji: r.emoji, memberIds: [] };
      groups.push(g);
    }
    g.memberIds.push(r.memberId);
  }
  return groups;
}

export function reactorName(
  memberId: string,
  meMemberId: string | null | undefined,
  directory: Record<string, DirectoryMember | undefined>,
): string {
  if (memberId === meMemberId) return 'you';
  const d = directory[memberId];
  return d?.name || d?.handle || memberId.slice(0, 6);
}

/** "a", "a and b", "a, b, and c". */
export function joinNames(names: string[]): string {
  if (names.length <= 1) return names[0] ?? '';
  if (names.length === 2) return `${names[0]} and ${names[1]}`;
  return `${names.slice(0, -1).join(', ')}, and ${names[names.length - 1]}`;
}

export const QUICK_REACTIONS = ['👍', '🎉', '✅', '👀', '🔥'];

export const REPORT_REASONS: { value: string; label: string }[] = [
  { value: 'spam', label: 'Spam or a scam' },
  { value: 'harassment', label: 'Harassment or bullying' },
  { value: 'inappropriate', label: 'Inappropriate content' },
  { value: 'other', label: 'Something else' },
];

const REPORT_ERRORS: Record<string, string> = {
  cannot_report_self: "You can't report yourself.",
  cannot_block_self: "You can't block yourself.",
  not_found: 'That is no longer there.',
  invalid_report: 'Pick a reason, and keep the note under 500 characters.',
  invalid_action: "That action doesn't apply to this report.",
  already_resolved: 'Someone already handled this report.',
  admin_only: 'Only team admins can do that.',
  http_429: 'Too many attempts. Try again in a little while.',
};

export function reportErrorText(err: unknown): string {
  const code = err instanceof Error ? err.message : typeof err === 'string' ? err : '';
  return REPORT_ERRORS[code] ?? 'Something went wrong. Try again.';
}

export function codePointLength(s: string): number {
  let n = 0;
  for (const _ of s) n++;
  return n;
}

/** Body of a pinned message in the pinned dialog. */
export function pinPreview(body: string): string {
  const t = body.replace(/[*_`>#[\]]/g, '').trim();
  return t.length > 280 ? t.slice(0, 280) + '\u2026' : t;
}
