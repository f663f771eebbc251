import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { applyRealtimeEvent, startRealtimeTimers } from './realtime';
import { createUiStore, readPaneWidth } from './uiStore';

beforeEach(() => localStorage.clear());

describe('pane widths', () => {
  it.each([
    ['9999', 720],
    ['100', 280],
    ['abc', 440],
    ['', 440],
    [null, 440],
    ['512.5', 512.5],
  ])('stored %j loads as %i', (raw, width) => {
    if (raw !== null) localStorage.setItem('qz:threadW', raw);
    expect(readPaneWidth('qz:threadW', 440)).toBe(width);
  });

  it('rounds and clamps a set and writes it', () => {
    const s = createUiStore();
    s.getState().setThreadWidth(279.6);
    expect(localStorage.getItem('qz:threadW')).toBe('280');
    s.getState().setDetailsWidth(1000);
    expect(s.getState().detailsWidth).toBe(720);
  });

  it('never shows the profile panel and the thread pane together', () => {
    const s = createUiStore();
    s.getState().openDetails('m1');
    s.getState().openThread('c1', 'r1');
    expect(s.getState().detailsMemberId).toBeNull();
    s.getState().openDetails('m2');
    expect(s.getState().threadConvId).toBeNull();
  });
});

describe('realtime slice', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('forgets typing 4.5 to 6.5 s after the last mark and failures after 12 to 14 s', () => {
    const s = createUiStore();
    const stop = startRealtimeTimers(s);
    applyRealtimeEvent(s, { type: 'typing', conversationId: 'c', memberId: 'm' }, Date.now());
    applyRealtimeEvent(
      s,
      { type: 'agent.run.finished', runId: 'r', agentId: 'a', errors: ['boom'] },
      Date.now(),
    );
    vi.advanceTimersByTime(4_400);
    expect(s.getState().typing.c?.m).toBeDefined();
    vi.advanceTimersByTime(2_100);
    expect(s.getState().typing.c).toBeUndefined();
    vi.advanceTimersByTime(5_400);
    expect(s.getState().recentFailures).toHaveLength(1);
    vi.advanceTimersByTime(2_100);
    expect(s.getState().recentFailures).toHaveLength(0);
    stop();
  });

  it('drops a run that never finishes after 210 to 225 s', () => {
    const s = createUiStore();
    const stop = startRealtimeTimers(s);
    applyRealtimeEvent(s, { type: 'agent.run.started', runId: 'r', agentId: 'a' }, Date.now());
    expect(s.getState().agentRuns.r?.trigger).toBe('scheduled');
    vi.advanceTimersByTime(209_000);
    expect(s.getState().agentRuns.r).toBeDefined();
    vi.advanceTimersByTime(16_000);
    expect(s.getState().agentRuns.r).toBeUndefined();
    stop();
  });

  it('keeps startedAt and names of a run started twice; a snapshot keeps young unlisted runs', () => {
    const s = createUiStore();
    const t0 = Date.now();
    s.getState().beginRun('r1', 'a', 'mention', 'Ada', 'ada', t0);
    s.getState().beginRun('r1', 'a', 'mention', null, null, t0 + 5_000);
    expect(s.getState().agentRuns.r1).toMatchObject({
      startedAt: t0,
      agentName: 'Ada',
      agentHandle: 'ada',
    });
    s.getState().beginRun('old', 'b', 'x', null, null, t0 - 20_000);
    s.getState().beginRun('young', 'b', 'x', null, null, t0 - 1_000);
    s.getState().syncRuns([{ runId: 'r1', agentId: 'a', startedAt: 'garbage' }], t0);
    expect(Object.keys(s.getState().agentRuns).sort()).toEqual(['r1', 'young']);
    expect(s.getState().agentRuns.r1!.startedAt).toBe(t0);
  });

  it('keeps the last ten failures, one per run', () => {
    const s = createUiStore();
    for (let i = 0; i < 12; i++) {
      s.getState().addRunFailure({
        runId: 'r' + (i % 11),
        agentId: 'a',
        agentName: null,
        agentHandle: null,
        conversationId: null,
        errors: [i],
        at: i,
      });
    }
    const list = s.getState().recentFailures;
    expect(list).toHaveLength(10);
    expect(list.at(-1)!.runId).toBe('r0');
    expect(new Set(list.map((f) => f.runId)).size).toBe(10);
  });
});
