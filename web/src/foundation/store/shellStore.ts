// Shell-only interface state: credential-store trouble, an offered update, a transient notice.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';

export interface ShellState {
  secretDown: boolean;
  update: string | null;
  notice: string | null;
  /** A deep link waits for sign-in; it, not the usual landing, decides where the user goes. */
  linkAwaitingSignIn: boolean;
  setSecretDown(v: boolean): void;
  setUpdate(v: string | null): void;
  setNotice(v: string | null): void;
  setLinkAwaitingSignIn(v: boolean): void;
}

export const shellStore = createStore<ShellState>((set) => ({
  secretDown: false,
  update: null,
  notice: null,
  linkAwaitingSignIn: false,
  setSecretDown: (secretDown) => set({ secretDown }),
  setUpdate: (update) => set({ update }),
  setNotice: (notice) => set({ notice }),
  setLinkAwaitingSignIn: (linkAwaitingSignIn) => set({ linkAwaitingSignIn }),
}));

export function useShell<T>(selector: (s: ShellState) => T): T {
  return useStore(shellStore, selector);
}
