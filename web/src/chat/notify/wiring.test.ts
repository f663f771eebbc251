import { QueryClient } from '@tanstack/react-query';
import { describe, expect, it } from 'vitest';
import type { LiveEvent } from '../types';
import { startDesktopNotifications } from './wiring';

function setup() {
  const qc = new QueryClient();
  const sent: { command: string; args?: Record<string, unknown> }[] = [];
  const listeners = new Set<(ev: LiveEvent) => void>();
  qc.setQueryData(['me'], { memberId: 'me', workspaceId: 'ws1' });
  const stop = startDesktopNotifications({
    bridge: {
      invoke: async (command, args) => {
        sent.push({ command, args });
        if (command === 'notify_show') throw new Error('notify: unavailable');
        return null;
      },
      listen: async () => () => undefined,
    },
    qc,
    subscribe: (l) => {
      listeners.add(l);
      return () => listeners.delete(l);
    },
    memberName: () => 'Ana',
    path: () => '/c/ch1',
    windowFocused: () => false,
  });
  const emit = (ev: LiveEvent) => listeners.forEach((l) => l(ev));
  const badges = () => sent.filter((s) => s.command === 'badge_set').map((s) => s.args!.count);
  return { qc, sent, emit, badges, stop, listeners };
}

const conv = (over: Record<string, unknown>) => ({
  id: 'ch1',
  kind: 'channel',
  name: 'general',
  muted: false,
  archived: false,
  memberIds: ['me', 'ana'],
  unreadCount: 4,
  unreadMentions: 2,
  ...over,
});

describe('desktop notification wiring', () => {
  it('sends the first count even when 0, then only changes', () => {
    const t = setup();
    expect(t.badges()).toEqual([0]);
    t.qc.setQueryData(['conversations'], { conversations: [conv({})] });
    // A change elsewhere in the list that leaves the count equal sends nothing.
    t.qc.setQueryData(['conversations'], { conversations: [conv({ unreadCount: 9 })] });
    t.qc.setQueryData(['members'], { humans: [] });
    expect(t.badges()).toEqual([0, 2]);
    // Muting a conversation with unread mentions lowers the badge at once.
    t.qc.setQueryData(['conversations'], { conversations: [conv({ muted: true })] });
    expect(t.badges()).toEqual([0, 2, 0]);
    t.stop();
    t.qc.setQueryData(['conversations'], { conversations: [conv({})] });
    expect(t.badges()).toEqual([0, 2, 0]);
    expect(t.listeners.size).toBe(0);
  });

  it('shows a mention and survives the shell refusing it', async () => {
    const t = setup();
    t.qc.setQueryData(['conversations'], { conversations: [conv({})] });
    t.emit({
      type: 'message.new',
      conversationId: 'ch1',
      message: { id: 'm1', memberId: 'ana', bodyMd: 'hi @me', mentions: ['me'] },
    });
    t.emit({
      type: 'message.new',
      conversationId: 'ch1',
      message: { id: 'm2', memberId: 'ana', bodyMd: 'not for you', mentions: [] },
    });
    await Promise.resolve();
    expect(t.sent.filter((s) => s.command === 'notify_show')).toEqual([
      {
        command: 'notify_show',
        args: {
          title: 'Ana · #general',
          body: 'hi @me',
          link: 'parlette://c/ws1/ch1/m1',
          tag: 'ch1',
        },
      },
    ]);
  });
});
