// The "parlette://" link grammar, with the same acceptance rules as the shell's parser.
export type DeepLink =
  | { kind: 'invite'; token: string }
  | { kind: 'conversation'; workspaceId: string; conversationId: string; messageId: string | null }
  | { kind: 'login'; userCode: string; proof: string };

const ID = /^[A-Za-z0-9_-]+$/;
const AFTER_SCHEME = /^[A-Za-z0-9_/-]*$/;

function fits(s: string, min: number, max: number): boolean {
  return s.length >= min && s.length <= max && ID.test(s);
}

/** The link's record, or null when it is not a valid link (the page does not say why). */
export function parseDeepLink(text: unknown): DeepLink | null {
  if (typeof text !== 'string' || text.length === 0) return null;
  // Only printable ASCII passes, so characters and bytes count alike below.
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c < 0x21 || c > 0x7e) return null;
  }
  if (text.length > 512) return null;
  const sep = text.indexOf('://');
  if (sep !== 8 || text.slice(0, 8).toLowerCase() !== 'parlette') return null;
  let rest = text.slice(11);
  if (!AFTER_SCHEME.test(rest)) return null;
  if (rest.endsWith('/')) rest = rest.slice(0, -1);
  const parts = rest.split('/');
  if (parts.some((p) => p === '')) return null;
  const [kind, a, b, c] = parts as [string, string, string, string];
  switch (kind) {
    case 'invite':
      if (parts.length !== 2 || !fits(a, 16, 128)) return null;
      return { kind: 'invite', token: a };
    case 'c':
      if (parts.length !== 3 && parts.length !== 4) return null;
      if (!fits(a, 1, 64) || !fits(b, 1, 64)) return null;
      if (parts.length === 4 && !fits(c, 1, 64)) return null;
      return {
        kind: 'conversation',
        workspaceId: a,
        conversationId: b,
        messageId: parts.length === 4 ? c : null,
      };
    case 'login':
      if (parts.length !== 3 || !fits(a, 4, 32) || !fits(b, 32, 128)) return null;
      return { kind: 'login', userCode: a, proof: b };
    default:
      return null;
  }
}

export function formatDeepLink(link: DeepLink): string {
  switch (link.kind) {
    case 'invite':
      return 'parlette://invite/' + link.token;
    case 'conversation':
      return (
        'parlette://c/' +
        link.workspaceId +
        '/' +
        link.conversationId +
        (link.messageId ? '/' + link.messageId : '')
      );
    case 'login':
      return 'parlette://login/' + link.userCode + '/' + link.proof;
  }
}

/** The text used in logs: invitation tokens and login proofs never appear. */
export function redactDeepLink(link: DeepLink): string {
  switch (link.kind) {
    case 'invite':
      return 'parlette://invite/<redacted>';
    case 'login':
      return 'parlette://login/' + link.userCode + '/<redacted>';
    case 'conversation':
      return formatDeepLink(link);
  }
}
