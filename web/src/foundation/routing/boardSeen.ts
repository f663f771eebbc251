// The Board badge: task updates since the member last looked at the board.
const PREFIX = 'qz:boardLastSeen:';
const memory = new Map<string, number>();

export function readBoardLastSeen(workspaceId: string, now: number = Date.now()): number {
  try {
    const raw = localStorage.getItem(PREFIX + workspaceId);
    const n = raw === null ? NaN : Number(raw);
    if (raw !== null && raw.trim() !== '' && Number.isFinite(n)) return n;
  } catch {
    const m = memory.get(workspaceId);
    if (m !== undefined) return m;
  }
  writeBoardLastSeen(workspaceId, now);
  return now;
}

export function writeBoardLastSeen(workspaceId: string, ms: number): void {
  memory.set(workspaceId, ms);
  try {
    localStorage.setItem(PREFIX + workspaceId, String(ms));
  } catch {
    // kept in memory
  }
}

export interface TaskStamp {
  updatedAt?: string | null;
}

export function newestUpdate(tasks: TaskStamp[]): number {
  let newest = -Infinity;
  for (const t of tasks) {
    const v = t.updatedAt ? Date.parse(t.updatedAt) : NaN;
    if (Number.isFinite(v) && v > newest) newest = v;
  }
  return newest;
}

export function unseenCount(tasks: TaskStamp[], lastSeen: number, onBoard: boolean): number {
  if (onBoard) return 0;
  let n = 0;
  for (const t of tasks) {
    const v = t.updatedAt ? Date.parse(t.updatedAt) : NaN;
    if (Number.isFinite(v) && v > lastSeen) n++;
  }
  return n;
}
