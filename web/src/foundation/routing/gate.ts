// Where a URL may go given the session: the redirect rules of the root view.
export interface GateInput {
  path: string;
  signedIn: boolean;
  hasWorkspace: boolean;
  /** true = open, false = closed, null = loading or failed. */
  registrationOpen: boolean | null;
}

export function isAuthScreen(path: string): boolean {
  return path === '/signup' || path === '/login' || path.startsWith('/invite/');
}

/** The path to replace the current one with, or null to draw it. */
export function gateRedirect(g: GateInput): string | null {
  // The desktop shell opens its window on the entry document itself, which stands for the root.
  if (g.path === '/index.html') return gateRedirect({ ...g, path: '/' }) ?? '/';
  if (!g.signedIn) {
    if (g.path === '/signup' && g.registrationOpen === false) return '/login';
    if (!isAuthScreen(g.path)) return g.registrationOpen === true ? '/signup' : '/login';
    return null;
  }
  if (g.path === '/login') return '/';
  if (!g.hasWorkspace && g.path !== '/new-team' && !g.path.startsWith('/invite/')) {
    return '/new-team';
  }
  return null;
}

/** The spectator banner's text about the last activity. */
export function spectatorActivityText(newestMs: number | null, now: number): string {
  const h = newestMs === null ? 0 : Math.max(0, Math.floor((now - newestMs) / 3_600_000));
  if (h >= 2) {
    const ago = h >= 48 ? Math.floor(h / 24) + 'd' : h + 'h';
    return "You're watching a real Parlette workspace. Last activity " + ago + ' ago.';
  }
  return "You're watching a real Parlette workspace — the agents here are doing actual work.";
}

/** The conversation list of a GET /conversations reply, whichever way it was cached. */
export function conversationList(data: unknown): {
  id: string;
  kind: string;
  lastMessageAt?: string | null;
}[] {
  if (Array.isArray(data)) return data;
  const list = (data as { conversations?: unknown } | null | undefined)?.conversations;
  return Array.isArray(list) ? list : [];
}
