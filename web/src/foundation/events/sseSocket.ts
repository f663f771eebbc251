// The event-stream transport, shaped like a WebSocket so the bus treats both alike.
import { SseLineParser } from './sseParser';

export interface BusSocket {
  binaryType?: string;
  onopen: (() => void) | null;
  onmessage: ((ev: { data: unknown }) => void) | null;
  onclose: ((ev: { code?: number }) => void) | null;
  onerror: (() => void) | null;
  send(data: string): void;
  close(code?: number): void;
}

export class SseSocket implements BusSocket {
  onopen: (() => void) | null = null;
  onmessage: ((ev: { data: unknown }) => void) | null = null;
  onclose: ((ev: { code?: number }) => void) | null = null;
  onerror: (() => void) | null = null;
  private readonly abort = new AbortController();
  private closedByClient = false;
  private code = 1006;

  constructor(
    url: string,
    fetchImpl: typeof fetch = (...a) => fetch(...a),
    headers: Record<string, string> = {},
  ) {
    void this.run(url, fetchImpl, headers);
  }

  private finish(code: number): void {
    if (this.closedByClient) return;
    this.closedByClient = true;
    this.onclose?.({ code });
  }

  private async run(
    url: string,
    fetchImpl: typeof fetch,
    headers: Record<string, string>,
  ): Promise<void> {
    let res: Response;
    try {
      res = await fetchImpl(url, {
        headers: { accept: 'text/event-stream', ...headers },
        cache: 'no-store',
        credentials: 'include',
        signal: this.abort.signal,
      });
    } catch {
      this.finish(1006);
      return;
    }
    if (res.status !== 200 || !res.body) {
      this.finish(res.status === 401 ? 4401 : 1006);
      return;
    }
    if (this.closedByClient) return;
    this.onopen?.();
    const parser = new SseLineParser((data) => {
      if (data.startsWith('{"type":"bye"')) {
        try {
          const bye = JSON.parse(data) as { code?: unknown };
          if (typeof bye.code === 'number') {
            this.code = bye.code;
            return;
          }
        } catch {
          // not a parting message after all: delivered as is
        }
      }
      if (!this.closedByClient) this.onmessage?.({ data });
    });
    const reader = res.body.getReader();
    const decoder = new TextDecoder();
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) break;
        parser.feed(decoder.decode(value, { stream: true }));
      }
    } catch {
      // a failed read ends the stream like its end
    }
    this.finish(this.code);
  }

  send(): void {
    // the stream carries nothing from the client
  }

  close(): void {
    if (this.closedByClient) return;
    this.closedByClient = true;
    this.abort.abort();
  }
}
