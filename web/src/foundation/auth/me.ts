// The signed-in record, the server's sign-in configuration and its registration state.
import { useQuery, queryOptions } from '@tanstack/react-query';
import { ApiError, apiClient } from '../api/client';
import { queryKeys } from '../api/queryKeys';
import { sessionMode, sessionToken } from '../api/session';

export interface MeUser {
  id: string;
  name: string;
  handle: string;
  email: string;
  statusEmoji?: string | null;
  statusText?: string | null;
  statusExpiresAt?: string | null;
  avatarUrl?: string | null;
}

export interface MeWorkspace {
  id: string;
  name: string;
  handle: string;
  role: 'admin' | 'member' | 'guest';
  mission?: string | null;
  budgetUsdMonth?: number | null;
}

export interface Me {
  user: MeUser;
  memberId: string;
  workspaceId: string | null;
  workspaces: MeWorkspace[];
  spectator?: boolean;
}

export interface AuthConfig {
  mode?: 'local' | 'sunforge' | string;
  sunforgeLogin?: boolean;
  memberPolicy?: string;
}

export async function fetchMe(): Promise<Me | null> {
  try {
    return (await apiClient.get<Me>('/me')) ?? null;
  } catch (e) {
    if (e instanceof ApiError && e.status === 401) return null;
    throw e;
  }
}

export const meQuery = () =>
  queryOptions({ queryKey: queryKeys.me(), queryFn: fetchMe, staleTime: 60_000, retry: false });

export const authConfigQuery = () =>
  queryOptions({
    queryKey: queryKeys.authConfig(),
    queryFn: () => apiClient.get<AuthConfig>('/auth/config'),
    staleTime: 60_000,
    retry: false,
  });

/** Registration is open when the server says so and the server does not sign in through Sunforge. */
export const registrationQuery = () =>
  queryOptions({
    queryKey: queryKeys.registrationOpen(),
    queryFn: async () => {
      const [reg, cfg] = await Promise.all([
        apiClient.get<{ open?: unknown }>('/auth/registration-open'),
        apiClient.get<AuthConfig>('/auth/config').catch(() => null),
      ]);
      return { open: reg?.open === true && cfg?.mode !== 'sunforge' };
    },
    staleTime: 300_000,
    retry: false,
  });

export function useMe() {
  return useQuery(meQuery());
}

export type SignInMode = 'sunforge' | 'local+sunforge' | 'local' | 'pending' | 'unreachable';

export function signInMode(q: {
  data?: AuthConfig | undefined;
  isPending: boolean;
  error: unknown;
}): SignInMode {
  if (q.data) {
    if (q.data.mode === 'sunforge') return 'sunforge';
    if (q.data.sunforgeLogin === true) return 'local+sunforge';
    return 'local';
  }
  if (q.error) {
    return q.error instanceof ApiError && q.error.status === 404 ? 'local' : 'unreachable';
  }
  return 'pending';
}

// Composer drafts live under this prefix; sign-out removes them all.
const DRAFT_PREFIX = 'qz:draft:';

/**
 * Posts e-mail credentials that start a session (sign-in, sign-up). In token mode (the shell) the
 * server is asked for the session token, which the token store keeps (the shell's is the OS
 * credential store); a cookie of the shell's webview would not outlive its process.
 */
export async function postCredentials<T>(path: string, body: Record<string, unknown>): Promise<T> {
  const token = sessionMode() === 'token';
  const reply = await apiClient.post<(T & { sessionToken?: unknown }) | undefined>(
    path,
    token ? { ...body, session: 'token' } : body,
  );
  if (token && typeof reply?.sessionToken === 'string' && reply.sessionToken) {
    sessionToken.set(reply.sessionToken);
  }
  return reply as T;
}

export function removeAllDrafts(): void {
  try {
    const keys: string[] = [];
    for (let i = 0; i < localStorage.length; i++) {
      const k = localStorage.key(i);
      if (k && k.startsWith(DRAFT_PREFIX)) keys.push(k);
    }
    for (const k of keys) localStorage.removeItem(k);
  } catch {
    // nothing to remove
  }
}

export async function signOut(navigate: (path: string) => void = (p) => window.location.assign(p)) {
  removeAllDrafts();
  try {
    await apiClient.post('/auth/logout');
  } catch {
    // sign-out never blocks on the server
  }
  sessionToken.clear();
  await sessionToken.flush();
  navigate('/login');
}
