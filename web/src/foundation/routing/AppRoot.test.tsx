import { QueryClientProvider } from '@tanstack/react-query';
import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter, useLocation } from 'react-router-dom';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { createQueryClient } from '../api/queryClient';
import { Dialog } from '../../ui';
import { ErrorBoundary, ShellNotices } from '../shell/views';
import { shellStore } from '../store/shellStore';
import { AppRoot } from './AppRoot';
import { markFeaturesLoaded } from './slots';

type Routes = Record<string, unknown | ((init?: RequestInit) => Response)>;

function stubServer(routes: Routes) {
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init?: RequestInit) => {
      const path = new URL(url, 'http://localhost').pathname.replace(/^\/api/, '');
      const r = routes[path];
      if (typeof r === 'function') return (r as (i?: RequestInit) => Response)(init);
      if (r === undefined) return new Response('{"error":"not_found"}', { status: 404 });
      return new Response(JSON.stringify(r), { status: 200 });
    }),
  );
}

class NoSocket {
  close() {}
  send() {}
}

function Where() {
  return <output data-testid="where">{useLocation().pathname}</output>;
}

function renderAt(path: string) {
  const qc = createQueryClient();
  return render(
    <QueryClientProvider client={qc}>
      <MemoryRouter initialEntries={[path]}>
        <AppRoot />
        <Where />
      </MemoryRouter>
    </QueryClientProvider>,
  );
}

const me = {
  user: { id: 'u1', name: 'Ada Lovelace', handle: 'ada', email: 'ada@example.test' },
  memberId: 'm1',
  workspaceId: 'w1',
  workspaces: [{ id: 'w1', name: 'Analytical', handle: 'analytical', role: 'admin' }],
};

beforeEach(() => {
  vi.stubGlobal('WebSocket', NoSocket);
  markFeaturesLoaded();
});
afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('session gate in the root view', () => {
  it.each([
    [true, '/signup'],
    [false, '/login'],
  ])('sends a signed-out visitor of a channel, registration open = %s, to %s', async (open, to) => {
    stubServer({
      '/me': () => new Response('{"error":"unauthenticated"}', { status: 401 }),
      '/auth/registration-open': { open },
      '/auth/config': { mode: 'local', sunforgeLogin: false },
    });
    renderAt('/c/general');
    await waitFor(() => expect(screen.getByTestId('where').textContent).toBe(to));
  });

  it('sends a user without a workspace to team creation and a signed-in user away from /login', async () => {
    stubServer({ '/me': { ...me, workspaceId: null }, '/auth/registration-open': { open: true } });
    renderAt('/board');
    await waitFor(() => expect(screen.getByTestId('where').textContent).toBe('/new-team'));
    cleanup();
    stubServer({
      '/me': me,
      '/auth/registration-open': { open: true },
      '/conversations': {
        conversations: [
          { id: 'd1', kind: 'dm' },
          { id: 'A', kind: 'channel' },
          { id: 'B', kind: 'channel' },
        ],
      },
      '/members': { humans: [], agents: [] },
    });
    renderAt('/login');
    await waitFor(() => expect(screen.getByTestId('where').textContent).toBe('/c/A'));
  });

  it('draws the frame with its landmarks, and later screens say they are not available', async () => {
    stubServer({
      '/me': me,
      '/auth/registration-open': { open: false },
      '/members': { humans: [], agents: [] },
      '/conversations': { conversations: [] },
    });
    renderAt('/goals');
    expect(await screen.findByRole('heading', { name: 'Projects & Goals' })).toBeTruthy();
    expect(screen.getByText(/not available yet/)).toBeTruthy();
    expect(screen.getByRole('banner')).toBeTruthy();
    expect(screen.getByRole('main')).toBeTruthy();
    expect(screen.getByRole('navigation', { name: 'Workspace' })).toBeTruthy();
    expect(screen.getByRole('link', { name: 'Parlette' }).getAttribute('href')).toBe('/');
    const active = screen.getByRole('link', { name: 'Projects & Goals' });
    expect(active.getAttribute('aria-current')).toBe('page');
    fireEvent.click(screen.getByRole('button', { name: 'Account · @ada' }));
    expect(screen.getByRole('menuitem', { name: 'Sign out (@ada)' })).toBeTruthy();
  });
});

describe('dialogs', () => {
  it('trap focus while open and give it back on close', () => {
    function Host({ open, onClose }: { open: boolean; onClose(): void }) {
      return (
        <>
          <button type="button">opener</button>
          {open && (
            <Dialog title="New workspace" onClose={onClose}>
              <input aria-label="Name" />
              <button type="button">Create</button>
            </Dialog>
          )}
        </>
      );
    }
    const onClose = vi.fn();
    const { rerender } = render(<Host open={false} onClose={onClose} />);
    const opener = screen.getByRole('button', { name: 'opener' });
    opener.focus();
    rerender(<Host open onClose={onClose} />);
    const dialog = screen.getByRole('dialog', { name: 'New workspace' });
    expect(dialog.contains(document.activeElement)).toBe(true);
    screen.getByRole('button', { name: 'Create' }).focus();
    fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Close' }));
    fireEvent.keyDown(document.activeElement!, { key: 'Tab', shiftKey: true });
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Create' }));
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    rerender(<Host open={false} onClose={onClose} />);
    expect(document.activeElement).toBe(opener);
  });
});

describe('shell views', () => {
  it('clears a notice after 6 s and dismisses the secret notice by its button', () => {
    vi.useFakeTimers();
    try {
      render(<ShellNotices />);
      act(() => {
        shellStore.getState().setSecretDown(true);
        shellStore.getState().setNotice('not_found');
      });
      expect(screen.getByText('That conversation could not be found.')).toBeTruthy();
      act(() => vi.advanceTimersByTime(5_999));
      expect(screen.queryByText('That conversation could not be found.')).toBeTruthy();
      act(() => vi.advanceTimersByTime(1));
      expect(screen.queryByText('That conversation could not be found.')).toBeNull();
      fireEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
      expect(shellStore.getState().secretDown).toBe(false);
    } finally {
      vi.useRealTimers();
    }
  });

  it('replaces a screen that fails to draw by the crash screen', () => {
    function Broken(): never {
      throw new Error('draw failed');
    }
    const spy = vi.spyOn(console, 'error').mockImplementation(() => undefined);
    render(
      <ErrorBoundary>
        <Broken />
      </ErrorBoundary>,
    );
    spy.mockRestore();
    const alert = screen.getByRole('alert');
    expect(alert.textContent).toContain('Something went wrong');
    expect(screen.getByRole('button', { name: 'Reload' })).toBeTruthy();
  });
});
