// Event cursors: "A-B", two unsigned 64-bit decimals, ordered by A then B.
const PART = /^(0|[1-9][0-9]{0,19})$/;
const MAX = 18446744073709551615n;

function parse(text: unknown): [bigint, bigint] | null {
  if (typeof text !== 'string') return null;
  const dash = text.indexOf('-');
  if (dash < 0) return null;
  const a = text.slice(0, dash);
  const b = text.slice(dash + 1);
  if (!PART.test(a) || !PART.test(b)) return null;
  const x = BigInt(a);
  const y = BigInt(b);
  if (x > MAX || y > MAX) return null;
  return [x, y];
}

export function isCursor(text: unknown): text is string {
  return parse(text) !== null;
}

/** Negative when a is older than b, 0 when equal, positive when newer. Both must be cursors. */
export function compareCursors(a: string, b: string): number {
  const x = parse(a);
  const y = parse(b);
  if (!x || !y) throw new Error('not a cursor');
  if (x[0] !== y[0]) return x[0] < y[0] ? -1 : 1;
  if (x[1] !== y[1]) return x[1] < y[1] ? -1 : 1;
  return 0;
}
