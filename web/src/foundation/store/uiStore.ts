// The one global store: the realtime slice (fed by live events) and the layout slice.
import { createStore, type StoreApi } from 'zustand/vanilla';
import { useStore } from 'zustand';

export interface RunInfo {
  agentId: string;
  agentName: string | null;
  agentHandle: string | null;
  trigger: string;
  startedAt: number;
}

export interface RunFailure {
  runId: string;
  agentId: string;
  agentName: string | null;
  agentHandle: string | null;
  conversationId: string | null;
  errors: unknown[];
  at: number;
}

export interface DirectoryMember {
  memberId: string;
  name?: string;
  handle?: string;
  kind?: string;
  statusEmoji?: string | null;
  statusText?: string | null;
  statusExpiresAt?: string | null;
  [k: string]: unknown;
}

export interface SnapshotRun {
  runId: string;
  agentId: string;
  agentName?: string | null;
  agentHandle?: string | null;
  trigger?: string;
  startedAt?: string;
}

export interface UiState {
  presence: Record<string, string | null>;
  typing: Record<string, Record<string, number>>;
  agentRuns: Record<string, RunInfo>;
  recentFailures: RunFailure[];
  directory: Record<string, DirectoryMember>;
  setPresence(memberId: string, status: string | null): void;
  touchTyping(conversationId: string, memberId: string, at?: number): void;
  pruneTyping(now?: number): void;
  beginRun(
    runId: string,
    agentId: string,
    trigger: string,
    agentName?: string | null,
    agentHandle?: string | null,
    now?: number,
  ): void;
  endRun(runId: string): void;
  addRunFailure(failure: RunFailure): void;
  pruneRunFailures(now?: number): void;
  syncRuns(runs: SnapshotRun[], now?: number): void;
  pruneStaleRuns(now?: number): void;
  setDirectory(members: DirectoryMember[]): void;

  detailsMemberId: string | null;
  threadConvId: string | null;
  threadRootId: string | null;
  detailsWidth: number;
  threadWidth: number;
  viewerFile: unknown;
  viewerSiblings: unknown[] | null;
  mobileDrawerOpen: boolean;
  openDetails(memberId: string): void;
  closeDetails(): void;
  openThread(conversationId: string, rootMessageId: string): void;
  closeThread(): void;
  setDetailsWidth(w: number): void;
  setThreadWidth(w: number): void;
  openViewer(file: unknown, siblings?: unknown[]): void;
  closeViewer(): void;
  openMobileDrawer(): void;
  closeMobileDrawer(): void;
  toggleMobileDrawer(): void;
}

export const TYPING_TTL_MS = 4_500;
export const FAILURE_TTL_MS = 12_000;
export const STALE_RUN_MS = 210_000;
const SNAPSHOT_GRACE_MS = 15_000;

export const PANE_MIN = 280;
export const PANE_MAX = 720;

function safeStorage(): Storage | null {
  try {
    return typeof localStorage !== 'undefined' ? localStorage : null;
  } catch {
    return null;
  }
}

/** A stored pane width, clamped; the default when missing or not a number. */
export function readPaneWidth(key: string, fallback: number, storage = safeStorage()): number {
  try {
    const raw = storage?.getItem(key);
    if (raw === null || raw === undefined || raw.trim() === '') return fallback;
    const n = Number(raw);
    if (!Number.isFinite(n)) return fallback;
    return Math.min(PANE_MAX, Math.max(PANE_MIN, n));
  } catch {
    return fallback;
  }
}

export function clampPane(w: number): number {
  return Math.min(PANE_MAX, Math.max(PANE_MIN, Math.round(w)));
}

function writePaneWidth(key: string, w: number): void {
  try {
    safeStorage()?.setItem(key, String(w));
  } catch {
    // the width still applies for this page
  }
}

export function createUiStore(): StoreApi<UiState> {
  return createStore<UiState>((set, get) => ({
    presence: {},
    typing: {},
    agentRuns: {},
    recentFailures: [],
    directory: {},
    setPresence(memberId, status) {
      set({ presence: { ...get().presence, [memberId]: status } });
    },
    touchTyping(conversationId, memberId, at = Date.now()) {
      const typing = get().typing;
      set({
        typing: { ...typing, [conversationId]: { ...typing[conversationId], [memberId]: at } },
      });
    },
    pruneTyping(now = Date.now()) {
      let changed = false;
      const next: Record<string, Record<string, number>> = {};
      for (const [conv, marks] of Object.entries(get().typing)) {
        const kept: Record<string, number> = {};
        for (const [m, at] of Object.entries(marks)) {
          if (now - at < TYPING_TTL_MS) kept[m] = at;
          else changed = true;
        }
        if (Object.keys(kept).length > 0) next[conv] = kept;
        else changed = true;
      }
      if (changed) set({ typing: next });
    },
    beginRun(runId, agentId, trigger, agentName, agentHandle, now = Date.now()) {
      const old = get().agentRuns[runId];
      set({
        agentRuns: {
          ...get().agentRuns,
          [runId]: {
            agentId,
            trigger,
            agentName: agentName ?? old?.agentName ?? null,
            agentHandle: agentHandle ?? old?.agentHandle ?? null,
            startedAt: old ? old.startedAt : now,
          },
        },
      });
    },
    endRun(runId) {
      if (!(runId in get().agentRuns)) return;
      const next = { ...get().agentRuns };
      delete next[runId];
      set({ agentRuns: next });
    },
    addRunFailure(failure) {
      const list = get().recentFailures.filter((f) => f.runId !== failure.runId);
      list.push(failure);
      set({ recentFailures: list.slice(-10) });
    },
    pruneRunFailures(now = Date.now()) {
      const list = get().recentFailures;
      const kept = list.filter((f) => now - f.at < FAILURE_TTL_MS);
      if (kept.length !== list.length) set({ recentFailures: kept });
    },
    syncRuns(runs, now = Date.now()) {
      const old = get().agentRuns;
      const next: Record<string, RunInfo> = {};
      const listed = new Set<string>();
      for (const r of runs) {
        if (!r || typeof r.runId !== 'string') continue;
        listed.add(r.runId);
        const parsed = typeof r.startedAt === 'string' ? Date.parse(r.startedAt) : NaN;
        next[r.runId] = {
          agentId: r.agentId,
          agentName: r.agentName ?? null,
          agentHandle: r.agentHandle ?? null,
          trigger: r.trigger ?? 'scheduled',
          startedAt: Number.isFinite(parsed) ? parsed : (old[r.runId]?.startedAt ?? now),
        };
      }
      // A run missing from the snapshot may have started after it was taken.
      for (const [id, run] of Object.entries(old)) {
        if (!listed.has(id) && now - run.startedAt <= SNAPSHOT_GRACE_MS) next[id] = run;
      }
      set({ agentRuns: next });
    },
    pruneStaleRuns(now = Date.now()) {
      const old = get().agentRuns;
      const next: Record<string, RunInfo> = {};
      let changed = false;
      for (const [id, run] of Object.entries(old)) {
        if (now - run.startedAt > STALE_RUN_MS) changed = true;
        else next[id] = run;
      }
      if (changed) set({ agentRuns: next });
    },
    setDirectory(members) {
      const directory: Record<string, DirectoryMember> = {};
      for (const m of members) if (m && typeof m.memberId === 'string') directory[m.memberId] = m;
      set({ directory });
    },

    detailsMemberId: null,
    threadConvId: null,
    threadRootId: null,
    detailsWidth: readPaneWidth('qz:detailsW', 320),
    threadWidth: readPaneWidth('qz:threadW', 440),
    viewerFile: null,
    viewerSiblings: null,
    mobileDrawerOpen: false,
    openDetails(memberId) {
      set({ detailsMemberId: memberId, threadConvId: null, threadRootId: null });
    },
    closeDetails() {
      set({ detailsMemberId: null });
    },
    openThread(conversationId, rootMessageId) {
      set({ threadConvId: conversationId, threadRootId: rootMessageId, detailsMemberId: null });
    },
    closeThread() {
      set({ threadConvId: null, threadRootId: null });
    },
    setDetailsWidth(w) {
      const v = clampPane(w);
      writePaneWidth('qz:detailsW', v);
      set({ detailsWidth: v });
    },
    setThreadWidth(w) {
      const v = clampPane(w);
      writePaneWidth('qz:threadW', v);
      set({ threadWidth: v });
    },
    openViewer(file, siblings) {
      set({ viewerFile: file, viewerSiblings: siblings ?? null });
    },
    closeViewer() {
      set({ viewerFile: null, viewerSiblings: null });
    },
    openMobileDrawer() {
      set({ mobileDrawerOpen: true });
    },
    closeMobileDrawer() {
      if (get().mobileDrawerOpen) set({ mobileDrawerOpen: false });
    },
    toggleMobileDrawer() {
      set({ mobileDrawerOpen: !get().mobileDrawerOpen });
    },
  }));
}

export const uiStore = createUiStore();

export function useUi<T>(selector: (s: UiState) => T): T {
  return useStore(uiStore, selector);
}
