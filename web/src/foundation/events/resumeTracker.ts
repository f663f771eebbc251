// Decides, per frame, whether to deliver it and whether events may have been missed.
import { compareCursors, isCursor } from './cursor';
import type { LiveEvent } from './frameDecoder';

export interface Judgement {
  deliver: boolean;
  resync: boolean;
  /** Set when the server finished a replay: how many events it replayed. */
  replayed?: number;
}

export class ResumeTracker {
  last: string | null = null;

  /** The query part offered when opening a connection, or "". */
  offer(): string {
    return this.last ? 'cursor=' + encodeURIComponent(this.last) : '';
  }

  judge(ev: LiveEvent, reconnected: boolean): Judgement {
    switch (ev.type) {
      case 'hello': {
        const rt = ev.rt as { v?: unknown; resume?: unknown; cursor?: unknown } | undefined;
        if (rt && typeof rt === 'object' && rt.v === 1 && rt.resume === true) {
          if (reconnected && this.last) return { deliver: true, resync: false };
          if (isCursor(rt.cursor)) this.last = rt.cursor;
          return { deliver: true, resync: reconnected };
        }
        this.last = null;
        return { deliver: true, resync: reconnected };
      }
      case 'resume.ok': {
        const c = ev.cursor;
        if (isCursor(c) && (this.last === null || compareCursors(c, this.last) > 0)) this.last = c;
        const n = typeof ev.replayed === 'number' ? ev.replayed : 0;
        return { deliver: false, resync: false, replayed: n };
      }
      case 'resume.resync': {
        this.last = isCursor(ev.cursor) ? ev.cursor : null;
        return { deliver: false, resync: true };
      }
      default: {
        const c = ev._c;
        if (isCursor(c)) {
          if (this.last !== null && compareCursors(c, this.last) <= 0) {
            return { deliver: false, resync: false };
          }
          this.last = c;
        }
        return { deliver: true, resync: false };
      }
    }
  }
}
