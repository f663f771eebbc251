// Build-time settings; all unset in a release build.
const env = (import.meta as { env?: Record<string, string | undefined> }).env ?? {};

export const buildApiBase: string | undefined = env.VITE_PARLETTE_API_BASE || undefined;
export const buildEventsUrl: string | undefined = env.VITE_PARLETTE_EVENTS_URL || undefined;
export const buildSessionMode: string | undefined = env.VITE_PARLETTE_SESSION_MODE || undefined;
export const buildAppVersion: string | undefined = env.VITE_PARLETTE_APP_VERSION || undefined;
