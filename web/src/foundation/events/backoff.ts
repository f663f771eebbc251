/** Full-jitter exponential backoff: [0, min(30 s, 500 ms × 2^attempt)). */
export function backoffDelay(attempt: number, random: () => number = Math.random): number {
  const e = Math.max(0, Math.min(30, Math.floor(attempt) || 0));
  return Math.floor(random() * Math.min(30_000, 500 * 2 ** e));
}
