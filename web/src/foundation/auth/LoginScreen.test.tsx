import { QueryClientProvider } from '@tanstack/react-query';
import { cleanup, render, screen } from '@testing-library/react';
import { MemoryRouter } from 'react-router-dom';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { createQueryClient } from '../api/queryClient';
import { LoginScreen } from './LoginScreen';

function serve(config: Response | Error, open: boolean) {
  vi.stubGlobal(
    'fetch',
    vi.fn(async (url: string) => {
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
});
