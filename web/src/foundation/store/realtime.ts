// Feeds the realtime slice from live events, and keeps its timers.
import type { StoreApi } from 'zustand/vanilla';
import type { LiveEvent } from '../events/frameDecoder';
import type { SnapshotRun, UiState } from './uiStore';

const str = (v: unknown): string | null => (typeof v === 'string' ? v : null);

export function applyRealtimeEvent(store: StoreApi<UiState>, ev: LiveEvent, now = Date.now()) {
  const s = store.getState();
  switch (ev.type) {
    case 'presence.update':
      if (typeof ev.memberId === 'string') s.setPresence(ev.memberId, str(ev.status));
      break;
    case 'typing':
      if (typeof ev.conversationId === 'string' && typeof ev.memberId === 'string') {
        s.touchTyping(ev.conversationId, ev.memberId, now);
      }
      break;
    case 'agent.run.started':
      if (typeof ev.runId === 'string') {
        s.beginRun(
          ev.runId,
          str(ev.agentId) ?? '',
          str(ev.trigger) || 'scheduled',
          str(ev.agentName),
          str(ev.agentHandle),
          now,
        );
      }
      break;
    case 'agent.run.finished':
      if (typeof ev.runId === 'string') {
        s.endRun(ev.runId);
        if (Array.isArray(ev.errors) && ev.errors.length > 0) {
          s.addRunFailure({
            runId: ev.runId,
            agentId: str(ev.agentId) ?? '',
            agentName: str(ev.agentName),
            agentHandle: str(ev.agentHandle),
            conversationId: str(ev.conversationId),
            errors: ev.errors,
            at: now,
          });
        }
      }
      break;
    case 'agent.runs.snapshot':
      s.syncRuns(Array.isArray(ev.runs) ? (ev.runs as SnapshotRun[]) : [], now);
      break;
  }
}

/** Prunes typing marks and failures every 2 s and stale runs every 15 s; answers the stopper. */
export function startRealtimeTimers(store: StoreApi<UiState>): () => void {
  const fast = setInterval(() => {
    store.getState().pruneTyping(Date.now());
    store.getState().pruneRunFailures(Date.now());
  }, 2_000);
  const slow = setInterval(() => store.getState().pruneStaleRuns(Date.now()), 15_000);
  return () => {
    clearInterval(fast);
    clearInterval(slow);
  };
}
