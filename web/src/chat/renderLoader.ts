// The markdown pipeline (markdown-it and DOMPurify) is most of the chat's weight, so it loads in
// its own chunk: started as soon as the chat loads, awaited only by the views that render bodies.
import { useSyncExternalStore } from 'react';

export type Renderer = typeof import('./render');

let renderer: Renderer | null = null;
let loading: Promise<Renderer> | null = null;
const listeners = new Set<() => void>();

export function loadRenderer(): Promise<Renderer> {
  loading ??= import('./render').then(
    (m) => {
      renderer = m;
      for (const l of [...listeners]) l();
      return m;
    },
    (e: unknown) => {
      // A failed chunk load may succeed on the next try (for example after a network blip).
      loading = null;
      throw e;
    },
  );
  return loading;
}

/** The renderer once loaded, else null. */
export function currentRenderer(): Renderer | null {
  return renderer;
}

function subscribe(l: () => void): () => void {
  listeners.add(l);
  return () => {
    listeners.delete(l);
  };
}

/** The renderer, or null while its chunk loads (the caller re-renders when it arrives). */
export function useRenderer(): Renderer | null {
  const r = useSyncExternalStore(subscribe, currentRenderer, currentRenderer);
  if (!r) loadRenderer().catch(() => undefined);
  return r;
}
