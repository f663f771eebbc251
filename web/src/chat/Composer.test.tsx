import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { QueryClient, QueryClientProvider } from '@tanstack/react-query';
import { Composer } from './Composer';
import { uiStore } from './platform';

function setup(props: Partial<Parameters<typeof Composer>[0]> = {}, spectator = false) {
  const qc = new QueryClient({
    defaultOptions: { queries: { retry: false, staleTime: Infinity } },
  });
  qc.setQueryData(['me'], {
    memberId: 'me1',
    workspaceId: 'w1',
    workspaces: [],
    spectator,
    user: { name: 'Me' },
  });
  const onSend = vi.fn(async () => undefined);
  const utils = render(
    <QueryClientProvider client={qc}>
      <Composer placeholder="Message #general" conversationId="c1" onSend={onSend} {...props} />
    </QueryClientProvider>,
  );
  const field = () => screen.getByPlaceholderText('Message #general') as HTMLTextAreaElement;
  const type = (text: string) =>
    fireEvent.change(field(), { target: { value: text, selectionStart: text.length } });
  return { ...utils, qc, onSend, field, type };
}

describe('Composer', () => {
  beforeEach(() => {
    localStorage.clear();
    uiStore.getState().setDirectory([
      { memberId: 'a1', name: 'Alice', handle: 'alice', kind: 'user' },
      { memberId: 'a2', name: 'Alan Bot', handle: 'alan', kind: 'agent' },
    ]);
  });
  afterEach(cleanup);

  it('sends the trimmed body on Enter and refuses blank text', async () => {
    const { onSend, type, field } = setup();
    type('   ');
    fireEvent.keyDown(field(), { key: 'Enter' });
    expect(onSend).not.toHaveBeenCalled();
    type('  hello  ');
    await act(async () => {
      fireEvent.keyDown(field(), { key: 'Enter' });
    });
    expect(onSend).toHaveBeenCalledWith('hello', []);
    expect(field().value).toBe('');
    expect(localStorage.getItem('qz:draft:c1')).toBeNull();
  });

  it('keeps the text when the send fails', async () => {
    const { type, field, onSend } = setup();
    onSend.mockRejectedValueOnce(new Error('http_500'));
    type('keep me');
    await act(async () => {
      fireEvent.keyDown(field(), { key: 'Enter' });
    });
    expect(field().value).toBe('keep me');
  });

  it('opens the mention menu, moves cyclically and picks with Enter', () => {
    const { type, field, onSend } = setup();
    type('hi @al');
    const options = () => screen.getAllByRole('option');
    expect(options().map((o) => o.textContent)).toEqual(['@aliceAlice', '@alanAlan Botagent']);
    expect(field().getAttribute('aria-activedescendant')).toBe('composer-mention-opt-0');
    fireEvent.keyDown(field(), { key: 'ArrowUp' });
    expect(field().getAttribute('aria-activedescendant')).toBe('composer-mention-opt-1');
    fireEvent.keyDown(field(), { key: 'Enter' });
    expect(field().value).toBe('hi @alan ');
    expect(screen.queryByRole('listbox')).toBeNull();
    expect(onSend).not.toHaveBeenCalled();
  });

  it('leaves keys to the input method while it composes', () => {
    const { type, field, onSend } = setup();
    type('@al');
    fireEvent.keyDown(field(), { key: 'Enter', isComposing: true });
    fireEvent.keyDown(field(), { key: 'Enter', keyCode: 229 });
    expect(field().value).toBe('@al');
    expect(screen.getByRole('listbox')).toBeTruthy();
    type('안녕');
    fireEvent.keyDown(field(), { key: 'Enter', keyCode: 229 });
    expect(onSend).not.toHaveBeenCalled();
  });

  it('offers the broadcast entry and no menu after a letter', () => {
    const { type } = setup();
    type('@ev');
    expect(screen.getByRole('option').textContent).toContain('broadcast');
    type('mail me@al');
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  it('wraps the selection in bold with Ctrl+B', () => {
    const { type, field } = setup();
    type('make this bold');
    field().setSelectionRange(5, 9);
    fireEvent.keyDown(field(), { key: 'b', ctrlKey: true });
    expect(field().value).toBe('make **this** bold');
  });

  it('keeps a draft per scope across scope changes', () => {
    const { type, field, rerender, qc, onSend } = setup();
    type('draft for c1');
    const again = (id: string) =>
      rerender(
        <QueryClientProvider client={qc}>
          <Composer placeholder="Message #general" conversationId={id} onSend={onSend} />
        </QueryClientProvider>,
      );
    again('c2');
    expect(field().value).toBe('');
    type('draft for c2');
    again('c1');
    expect(field().value).toBe('draft for c1');
    expect(JSON.parse(localStorage.getItem('qz:draft:c2')!)).toEqual({ body: 'draft for c2' });
  });

  it('shows the spectator bar instead of the field', () => {
    setup({}, true);
    expect(screen.queryByPlaceholderText('Message #general')).toBeNull();
    expect(screen.getByText(/You're watching a live workspace/)).toBeTruthy();
  });
});
