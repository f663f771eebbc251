// The desktop shell's bridge: present only when the page runs inside the shell.

export const SHELL_MARKER = '__PARLETTE_SHELL__';

export interface ShellBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

/** A pure membership test for the shell's global marker; nothing else of the global is read. */
export function hasShellBridge(): boolean {
  try {
    return SHELL_MARKER in globalThis;
  } catch {
    return false;
  }
}

let slot: ShellBridge | null = null;

export function setShellBridge(bridge: ShellBridge | null): void {
  slot = bridge;
}

/** The bridge installed at boot, or null in a plain browser. */
export function shellBridge(): ShellBridge | null {
  return slot;
}

/** Wraps the host's runtime object; its failures are turned into plain error texts. */
export async function loadShellBridge(): Promise<ShellBridge | null> {
  if (!hasShellBridge()) return null;
  const host = (globalThis as Record<string, unknown>)[SHELL_MARKER] as Partial<ShellBridge>;
  return {
    async invoke(command, args) {
      if (!host || typeof host.invoke !== 'function') throw new Error('bridge unavailable');
      try {
        return await host.invoke(command, args);
      } catch (e) {
        throw e instanceof Error ? e : new Error(String(e));
      }
    },
    async listen(event, handler) {
      if (!host || typeof host.listen !== 'function') throw new Error('bridge unavailable');
      return host.listen(event, handler);
    },
  };
}

/** Message text of anything thrown, for reports and boot errors. */
export function messageOf(e: unknown): string {
  if (e instanceof Error) return e.message;
  if (typeof e === 'string') return e;
  try {
    return String(e);
  } catch {
    return '';
  }
}
