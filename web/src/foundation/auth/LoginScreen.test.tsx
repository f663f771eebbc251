import { QueryClientProvider } from '@tanstack/react-query';
import { cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createQueryClient } from '../api/queryClient';
import { createSessionTokenStore, setTokenStore } from '../api/session';
import { LoginScreen } from './LoginScreen';

function serve(config: Response | Error, open: boolean, login?: (body: unknown) => Response) {
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string, init?: RequestInit) => {
      if (url.endsWith('/auth/login') && login) return login(JSON.parse(String(init?.body)));
      if (url.endsWith('/auth/config')) {
        if (config instanceof Error) throw config;
        return config.clone();
      }
      if (url.endsWith('/auth/registration-open')) return new Response(JSON.stringify({ open }));
      return new Response('{}', { status: 404 });
    }),
  );
  render(
    <QueryClientProvider client={createQueryClient()}>
      <MemoryRouter>
        <LoginScreen />
      </MemoryRouter>
    </QueryClientProvider>,
  );
}

afterEach(() => {
  cleanup();
  vi.unstubAllGlobals();
});

describe('sign-in screen', () => {
  it('shows the e-mail form when the server has no auth configuration', async () => {
    serve(new Response('{"error":"not_found"}', { status: 404 }), true);
    expect(await screen.findByRole('button', { name: 'Sign in' })).toBeTruthy();
    expect(await screen.findByRole('link', { name: 'Create one' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Continue with Google' })).toBeNull();
  });

  it('explains an unreachable server and offers a retry', async () => {
    serve(new TypeError('Failed to fetch'), true);
    expect((await screen.findByRole('alert')).textContent).toBe(
      'Could not reach the server. Check your connection and try again.',
    );
    expect(screen.getByRole('button', { name: 'Try again' })).toBeTruthy();
  });

  it('offers only device login, without sign-up, on a Sunforge server', async () => {
    serve(new Response(JSON.stringify({ mode: 'sunforge' })), true);
    expect(
      await screen.findByRole('heading', { name: 'Sign in with your Sunforge account' }),
    ).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Continue with GitHub' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: 'Sign in' })).toBeNull();
    expect(screen.queryByRole('link', { name: 'Create one' })).toBeNull();
  });

  it.each([
    ['in a plain browser the cookie carries the session', false, null],
    ['inside the shell the answered token is kept', true, 'tok-123'],
  ])('signs in with e-mail and password: %s', async (_name, shell, kept) => {
    const store = createSessionTokenStore(null);
    setTokenStore(store);
    if (shell) vi.stubGlobal('__PARLETTE_SHELL__', {});
    const bodies: unknown[] = [];
    serve(new Response(JSON.stringify({ mode: 'local' })), false, (body) => {
      bodies.push(body);
      return new Response(
        JSON.stringify({ ok: true, ...(shell ? { sessionToken: 'tok-123' } : {}) }),
      );
    });
    fireEvent.change(await screen.findByLabelText('Email'), { target: { value: 'a@b.test' } });
    fireEvent.change(screen.getByLabelText('Password'), { target: { value: 'secret-pw' } });
    fireEvent.click(screen.getByRole('button', { name: 'Sign in' }));
    await waitFor(() => expect(bodies).toHaveLength(1));
    expect(bodies[0]).toEqual({
      email: 'a@b.test',
      password: 'secret-pw',
      ...(shell ? { session: 'token' } : {}),
    });
    await waitFor(() => expect(store.get()).toBe(kept));
  });
});
