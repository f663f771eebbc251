// How the session is carried: a server cookie, or a bearer token kept by the client.
import { hasShellBridge } from '../shell/bridge';
import { buildSessionMode } from './buildConfig';

export type SessionMode = 'token' | 'cookie';

export function sessionMode(): SessionMode {
  const o = (buildSessionMode ?? '').trim().toLowerCase();
  if (o === 'token' || o === 'cookie') return o;
  return hasShellBridge() ? 'token' : 'cookie';
}

export interface TokenStore {
  get(): string | null;
  set(value: string): void;
  clear(): void;
}

const SESSION_KEY = 'parlette.session';

function localStorageOrNull(): Storage | null {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null;
  }
}

/** The default store: local storage with an in-memory copy when storage fails. */
export function createSessionTokenStore(
  storage: Storage | null = localStorageOrNull(),
): TokenStore {
  let memory: string | null = null;
  let usable = storage !== null;
  return {
    get() {
      if (usable && storage) {
        try {
          return storage.getItem(SESSION_KEY);
        } catch {
          usable = false;
        }
      }
      return memory;
    },
    set(value) {
      memory = value;
      if (!storage) return;
      try {
        storage.setItem(SESSION_KEY, value);
        usable = true;
      } catch {
        usable = false;
      }
    },
    clear() {
      memory = null;
      if (!storage) return;
      try {
        storage.removeItem(SESSION_KEY);
      } catch {
        usable = false;
      }
    },
  };
}

let store: TokenStore = createSessionTokenStore();

export function setTokenStore(next: TokenStore): void {
  store = next;
}

/** The one facade every request and sign-in reads through. */
export const sessionToken = {
  get(): string | null {
    try {
      const v = store.get();
      return v ? v : null;
    } catch {
      return null;
    }
  },
  set(value: string): void {
    store.set(value);
  },
  clear(): void {
    store.clear();
  },
  /** Waits until queued writes of a store that has them (the shell's) are done. */
  async flush(): Promise<void> {
    const f = (store as Partial<{ flush: () => Promise<void> }>).flush;
    if (typeof f === 'function') await f.call(store);
  },
};
