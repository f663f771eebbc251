import { apiClient } from '../api/client';
import { eventsUrl, streamUrl } from '../api/origin';
import { sessionMode } from '../api/session';
import { EventBus } from './eventBus';
import { SseSocket } from './sseSocket';

export { EventBus, type BusListener, type EventBusDeps } from './eventBus';
export { backoffDelay } from './backoff';
export { compareCursors, isCursor } from './cursor';
export { CodecError, FrameDecoder, decodeFrame, type LiveEvent } from './frameDecoder';
export { ResumeTracker } from './resumeTracker';
export { SseLineParser } from './sseParser';
export { SseSocket, type BusSocket } from './sseSocket';
export { TransportPolicy, type Transport, type TransportMode } from './transportPolicy';

/** The page's one live event bus. */
export const eventBus = new EventBus({
  now: () => Date.now(),
  setTimeout: (fn, ms) => setTimeout(fn, ms),
  clearTimeout: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
  random: Math.random,
  baseUrl: (kind) => (kind === 'sse' ? streamUrl() : eventsUrl()),
  needsTicket: () => sessionMode() === 'token',
  async fetchTicket() {
    const reply = await apiClient.post<{ ticket?: unknown }>('/auth/ws-ticket');
    if (!reply || typeof reply.ticket !== 'string') throw new Error('no ticket');
    return reply.ticket;
  },
  openSocket(kind, url) {
    // In token mode the ticket in the URL authenticates the stream.
    if (kind === 'sse') return new SseSocket(url);
    return new WebSocket(url) as unknown as import('./sseSocket').BusSocket;
  },
  watchWake(onWake) {
    const onVisible = () => {
      if (document.visibilityState === 'visible') onWake();
    };
    window.addEventListener('online', onWake);
    document.addEventListener('visibilitychange', onVisible);
    return () => {
      window.removeEventListener('online', onWake);
      document.removeEventListener('visibilitychange', onVisible);
    };
  },
  mode: 'ws',
});
