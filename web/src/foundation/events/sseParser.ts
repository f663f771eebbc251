// Incremental parser of a server-sent-events body: emits each event's joined data lines.
export class SseLineParser {
  private buffer = '';
  private started = false;
  private data: string[] = [];

  constructor(private readonly emit: (data: string) => void) {}

  feed(chunk: string): void {
    let text = this.buffer + chunk;
    if (!this.started && text.length > 0) {
      this.started = true;
      if (text.charCodeAt(0) === 0xfeff) text = text.slice(1);
    }
    let start = 0;
    for (;;) {
      let i = start;
      let lineEnd = -1;
      let next = -1;
      while (i < text.length) {
        const c = text.charCodeAt(i);
        if (c === 10) {
          lineEnd = i;
          next = i + 1;
          break;
        }
        if (c === 13) {
          // A CR at the very end may be the first half of CR LF: wait for more.
          if (i + 1 >= text.length) break;
          lineEnd = i;
          next = text.charCodeAt(i + 1) === 10 ? i + 2 : i + 1;
          break;
        }
        i++;
      }
      if (lineEnd < 0) break;
      this.line(text.slice(start, lineEnd));
      start = next;
    }
    this.buffer = text.slice(start);
  }

  private line(line: string): void {
    if (line === '') {
      if (this.data.length > 0) {
        const payload = this.data.join('\n');
        this.data = [];
        this.emit(payload);
      }
      return;
    }
    if (line.startsWith(':')) return;
    const colon = line.indexOf(':');
    const field = colon < 0 ? line : line.slice(0, colon);
    let value = colon < 0 ? '' : line.slice(colon + 1);
    if (value.startsWith(' ')) value = value.slice(1);
    if (field === 'data') this.data.push(value);
  }
}
