// What a "parlette://" link does in the page: open an invitation or a conversation of the current
// team, or hand a login proof to a waiting device login. Links needing a user wait for sign-in.
import { parseDeepLink, redactDeepLink, type DeepLink } from '../../foundation/deeplink';

export type DeepLinkNotice = 'other_workspace' | 'not_found';

export interface DeepLinkEnv {
  isLoggedIn(): boolean;
  currentWorkspaceId(): string | null;
  myMemberId(): string | null;
  conversation(id: string): { kind: string; memberIds: string[] } | null;
  refreshConversations(): Promise<void>;
  navigate(path: string): void;
  notice(kind: DeepLinkNotice): void;
  log(text: string): void;
  loginProof(userCode: string, proof: string): void;
  /** Told when a link starts or stops waiting for sign-in. */
  awaitingSignIn?(waiting: boolean): void;
}

export class DeepLinkHandler {
  private pending: DeepLink | null = null;

  constructor(private readonly env: DeepLinkEnv) {}

  /** The link waiting for sign-in, if any. */
  pendingLink(): DeepLink | null {
    return this.pending;
  }

  async handle(link: DeepLink): Promise<void> {
    this.env.log('deeplink ' + redactDeepLink(link));
    if (link.kind === 'login') {
      this.env.loginProof(link.userCode, link.proof);
      return;
    }
    if (!this.env.isLoggedIn()) {
      this.pending = link;
      this.env.awaitingSignIn?.(true);
      this.env.navigate('/login');
      return;
    }
    await this.open(link);
  }

  async onLoggedIn(): Promise<void> {
    const link = this.pending;
    if (!link || !this.env.isLoggedIn()) return;
    this.pending = null;
    this.env.log('deeplink resumed after login ' + redactDeepLink(link));
    try {
      await this.open(link);
    } finally {
      this.env.awaitingSignIn?.(false);
    }
  }

  async open(link: DeepLink): Promise<void> {
    if (link.kind === 'invite') {
      this.env.navigate('/invite/' + link.token);
      return;
    }
    if (link.kind !== 'conversation') return;
    if (link.workspaceId !== this.env.currentWorkspaceId()) {
      this.env.notice('other_workspace');
      return;
    }
    let conv = this.env.conversation(link.conversationId);
    if (!conv) {
      try {
        await this.env.refreshConversations();
      } catch {
        // an unreachable server reads the same as an unknown conversation
      }
      conv = this.env.conversation(link.conversationId);
    }
    if (!conv) {
      this.env.notice('not_found');
      return;
    }
    if (conv.kind === 'channel') {
      this.env.navigate('/c/' + link.conversationId);
      return;
    }
    const me = this.env.myMemberId();
    const other = conv.memberIds.find((id) => id !== me) ?? me ?? '';
    this.env.navigate('/d/' + other);
  }
}

/** The function registered for link texts: malformed texts are dropped without printing them. */
export function linkTextHandler(
  handler: DeepLinkHandler,
  warn: (text: string) => void = (t) => console.warn(t),
): (text: string) => void {
  return (text) => {
    const link = parseDeepLink(text);
    if (!link) {
      warn('[shell] ignored a malformed deep link');
      return;
    }
    void handler.handle(link);
  };
}
