// Shell-only interface state: credential-store trouble, an offered update, a transient notice.
import { createStore } from 'zustand/vanilla';
import { useStore } from 'zustand';

export interface ShellState {
  secretDown: boolean;
  update: string | null;
  notice: string | null;
  setSecretDown(v: boolean): void;
  setUpdate(v: string | null): void;
  setNotice(v: string | null): void;
}

export const shellStore = createStore<ShellState>((set) => ({
  secretDown: false,
  update: null,
  notice: null,
  setSecretDown: (secretDown) => set({ secretDown }),
  setUpdate: (update) => set({ update }),
  setNotice: (notice) => set({ notice }),
}));

export function useShell<T>(selector: (s: ShellState) => T): T {
  return useStore(shellStore, selector);
}
