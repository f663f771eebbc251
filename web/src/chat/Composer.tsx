// The message field: drafts, mention menu, formatting, emoji, uploads and sending.
import { useEffect, useLayoutEffect, useMemo, useRef, useState, type KeyboardEvent } from 'react';
import { apiClient } from './platform';
import { useDirectory, useOwn } from './hooks';
import { deleteDraft, loadDraft, saveDraft } from './drafts';
import {
  applyMentionPick,
  EVERYONE_CANDIDATE,
  mentionMatches,
  mentionQueryAt,
  type MentionCandidate,
  type MentionQuery,
} from './mentions';
import {
  bulletLines,
  EMOJI_PALETTE,
  insertAt,
  insertLink,
  wrapSelection,
  type TextEdit,
} from './composerText';
import type { Attachment } from './types';

// The account platform's addresses are deployment configuration.
const ACCOUNT_ORIGIN: string =
  import.meta.env.VITE_PARLETTE_ACCOUNT_ORIGIN || 'https://sunforge.app';
export const ACCOUNT_STORAGE_URL = ACCOUNT_ORIGIN + '/account/storage';
export const SUNFORGE_SITE_URL = ACCOUNT_ORIGIN;

export interface ComposerProps {
  placeholder: string;
  conversationId: string;
  draftScope?: string;
  onSend(body: string, attachments: Attachment[]): Promise<unknown>;
  onTyping?(): void;
  hideHint?: boolean;
  prefill?: { text: string; nonce: number };
}

export function SpectatorBar() {
  return (
    <div className="spectator-bar">
      You&apos;re watching a live workspace — every message here is real agent work.{' '}
      <a href={SUNFORGE_SITE_URL} target="_blank" rel="noopener noreferrer">
        Get Sunforge
      </a>
    </div>
  );
}

export function Composer(props: ComposerProps) {
  const { spectator } = useOwn();
  if (spectator) return <SpectatorBar />;
  return <ComposerField {...props} />;
}

function ComposerField({
  placeholder,
  conversationId,
  draftScope,
  onSend,
  onTyping,
  hideHint,
  prefill,
}: ComposerProps) {
  const scope = draftScope ?? conversationId;
  const [text, setText] = useState(() => loadDraft(scope));
  const [pending, setPending] = useState<Attachment[]>([]);
  const [uploadError, setUploadError] = useState<'storage_quota_exceeded' | 'upload_failed' | null>(
    null,
  );
  const [sending, setSending] = useState(false);
  const [mention, setMention] = useState<MentionQuery | null>(null);
  const [active, setActive] = useState(0);
  const [emojiOpen, setEmojiOpen] = useState(false);
  const field = useRef<HTMLTextAreaElement>(null);
  const fileInput = useRef<HTMLInputElement>(null);
  const scopeRef = useRef(scope);
  const lastScope = useRef(scope);
  const lastText = useRef(text);
  const pendingSelection = useRef<[number, number] | null>(null);
  const directory = useDirectory();

  // Drafts: a scope change stores the old scope's text and loads the new one's.
  useEffect(() => {
    if (lastScope.current !== scope) {
      saveDraft(lastScope.current, lastText.current);
      lastScope.current = scope;
      scopeRef.current = scope;
      const loaded = loadDraft(scope);
      lastText.current = loaded;
      setText(loaded);
      setPending([]);
      setMention(null);
      return;
    }
    lastText.current = text;
    saveDraft(scope, text);
  }, [scope, text]);

  useEffect(() => {
    if (prefill && prefill.text) {
      setText(prefill.text);
      const el = field.current;
      if (el) {
        el.focus();
        pendingSelection.current = [prefill.text.length, prefill.text.length];
      }
    }
    // only a new nonce replaces the text
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [prefill?.nonce]);

  useLayoutEffect(() => {
    const sel = pendingSelection.current;
    const el = field.current;
    if (sel && el) {
      el.setSelectionRange(sel[0], sel[1]);
      pendingSelection.current = null;
    }
  });

  const candidates = useMemo<MentionCandidate[]>(
    () => [
      EVERYONE_CANDIDATE,
      ...Object.values(directory).map((d) => ({
        memberId: d.memberId,
        handle: d.handle ?? '',
        name: d.name ?? '',
        kind: d.kind ?? 'user',
      })),
    ],
    [directory],
  );
  const matches = mention ? mentionMatches(candidates, mention.query) : [];
  const menuOpen = mention !== null && matches.length > 0;

  const changeText = (next: string, caret: number) => {
    setText(next);
    const q = mentionQueryAt(next, caret);
    if (q?.query !== mention?.query || (q === null) !== (mention === null)) setActive(0);
    setMention(q);
    onTyping?.();
  };

  const applyEdit = (edit: TextEdit) => {
    changeText(edit.text, edit.end);
    pendingSelection.current = [edit.start, edit.end];
    field.current?.focus();
  };

  const selection = (): [number, number] => {
    const el = field.current;
    return el ? [el.selectionStart, el.selectionEnd] : [text.length, text.length];
  };

  const pick = (c: MentionCandidate) => {
    if (!mention) return;
    const r = applyMentionPick(text, mention.at, c.handle);
    setText(r.text);
    setMention(null);
    onTyping?.();
    pendingSelection.current = [r.caret, r.caret];
    field.current?.focus();
  };

  const send = async () => {
    const body = text.trim();
    if (!body || sending) return;
    setSending(true);
    const sentScope = scopeRef.current;
    try {
      await onSend(body, pending);
      if (scopeRef.current !== sentScope) {
        deleteDraft(sentScope);
      } else {
        setText('');
        setPending([]);
        setMention(null);
        field.current?.focus();
      }
    } catch {
      // a failed send keeps the text and the attachments
    } finally {
      setSending(false);
    }
  };

  const onKeyDown = (e: KeyboardEvent<HTMLTextAreaElement>) => {
    if (e.nativeEvent.isComposing || e.keyCode === 229) return;
    if (menuOpen) {
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        const n = matches.length;
        setActive((i) => (e.key === 'ArrowDown' ? (i + 1) % n : (i - 1 + n) % n));
        return;
      }
      if (e.key === 'Tab' || e.key === 'Enter') {
        e.preventDefault();
        pick(matches[Math.min(active, matches.length - 1)]!);
        return;
      }
      if (e.key === 'Escape') {
        e.preventDefault();
        setMention(null);
        return;
      }
    }
    if (e.key === 'Enter' && !e.shiftKey) {
      e.preventDefault();
      void send();
      return;
    }
    if (e.ctrlKey || e.metaKey) {
      const k = e.key.toLowerCase();
      const [s, en] = selection();
      if (k === 'b' || k === 'i' || k === 'e') {
        e.preventDefault();
        applyEdit(wrapSelection(text, s, en, k === 'b' ? '**' : k === 'i' ? '*' : '`'));
      } else if (k === 'k') {
        e.preventDefault();
        e.stopPropagation();
        applyEdit(insertLink(text, s, en));
      }
    }
  };

  const upload = async (file: File) => {
    setUploadError(null);
    const at = scopeRef.current;
    try {
      const att = await apiClient.upload<Attachment>('/uploads', file);
      if (scopeRef.current === at && att) setPending((p) => [...p, att]);
    } catch (err) {
      setUploadError(
        err instanceof Error && err.message === 'storage_quota_exceeded'
          ? 'storage_quota_exceeded'
          : 'upload_failed',
      );
    }
  };

  const fmt = (fn: (s: number, e: number) => TextEdit) => (e: React.MouseEvent) => {
    e.preventDefault();
    const [s, en] = selection();
    applyEdit(fn(s, en));
  };

  return (
    <div className="composer">
      {menuOpen && (
        <ul
          id="composer-mention-menu"
          role="listbox"
          aria-label="Mention suggestions"
          className="mention-menu"
        >
          {matches.map((c, i) => (
            <li
              key={c.memberId}
              id={`composer-mention-opt-${i}`}
              role="option"
              aria-selected={i === active}
              className={i === active ? 'mention-item focus' : 'mention-item'}
              onMouseEnter={() => setActive(i)}
              onMouseDown={(e) => {
                e.preventDefault();
                pick(c);
              }}
            >
              <span className="mention-handle">@{c.handle}</span>
              <span className="mention-name">{c.name}</span>
              {c.kind === 'agent' && <span className="tag">agent</span>}
              {c.kind === 'special' && <span className="tag">broadcast</span>}
            </li>
          ))}
        </ul>
      )}
      <div className="composer-box">
        {pending.length > 0 && (
          <div className="composer-chips">
            {pending.map((a) => (
              <span key={a.key} className="att-chip">
                📎 {a.name}
                <button
                  type="button"
                  title="Remove"
                  aria-label={`Remove attachment ${a.name}`}
                  onClick={() => setPending((p) => p.filter((x) => x.key !== a.key))}
                >
                  ×
                </button>
              </span>
            ))}
          </div>
        )}
        <textarea
          ref={field}
          className="composer-input"
          rows={1}
          placeholder={placeholder}
          value={text}
          aria-label={placeholder}
          aria-autocomplete={menuOpen ? 'list' : undefined}
          aria-controls={menuOpen ? 'composer-mention-menu' : undefined}
          aria-activedescendant={menuOpen ? `composer-mention-opt-${active}` : undefined}
          onChange={(e) => changeText(e.target.value, e.target.selectionStart)}
          onKeyDown={onKeyDown}
        />
        <div className="composer-bar">
          <div className="format-bar">
            <button
              type="button"
              title="Bold (⌘B)"
              onMouseDown={fmt((s, e) => wrapSelection(text, s, e, '**'))}
            >
              <b>B</b>
            </button>
            <button
              type="button"
              title="Italic (⌘I)"
              onMouseDown={fmt((s, e) => wrapSelection(text, s, e, '*'))}
            >
              <i>I</i>
            </button>
            <button
              type="button"
              title="Code (⌘E)"
              onMouseDown={fmt((s, e) => wrapSelection(text, s, e, '`'))}
            >
              {'</>'}
            </button>
            <button
              type="button"
              title="List"
              aria-label="Bulleted list"
              onMouseDown={fmt((s, e) => bulletLines(text, s, e))}
            >
              •≡
            </button>
            <button
              type="button"
              title="Link (⌘K)"
              aria-label="Insert link"
              onMouseDown={fmt((s, e) => insertLink(text, s, e))}
            >
              🔗
            </button>
            <button
              type="button"
              title="Mention"
              aria-label="Insert mention"
              onMouseDown={fmt((s, e) => insertAt(text, s, e, '@'))}
            >
              @
            </button>
            <span className="emoji-wrap">
              <button
                type="button"
                title="Emoji"
                aria-label="Emoji picker"
                aria-expanded={emojiOpen}
                onMouseDown={(e) => {
                  e.preventDefault();
                  setEmojiOpen((o) => !o);
                }}
              >
                😊
              </button>
              {emojiOpen && (
                <div className="emoji-palette" role="menu">
                  {EMOJI_PALETTE.map((em) => (
                    <button
                      key={em}
                      type="button"
                      role="menuitem"
                      onMouseDown={(e) => {
                        e.preventDefault();
                        const [s, en] = selection();
                        applyEdit(insertAt(text, s, en, em));
                        setEmojiOpen(false);
                      }}
                    >
                      {em}
                    </button>
                  ))}
                </div>
              )}
            </span>
            <button
              type="button"
              title="Attach"
              aria-label="Attach files"
              onClick={() => fileInput.current?.click()}
            >
              📎
            </button>
            <input
              ref={fileInput}
              type="file"
              hidden
              onChange={(e) => {
                const f = e.target.files?.[0];
                e.target.value = '';
                if (f) void upload(f);
              }}
            />
          </div>
          <button
            type="button"
            className={sending ? 'send dim' : 'send'}
            disabled={sending}
            onClick={() => void send()}
          >
            Send
          </button>
        </div>
      </div>
      {uploadError && (
        <div className="upload-error" role="alert">
          {uploadError === 'storage_quota_exceeded' ? (
            <>
              Storage is full.{' '}
              <a href={ACCOUNT_STORAGE_URL} target="_blank" rel="noopener noreferrer">
                Manage storage
              </a>
            </>
          ) : (
            'File upload failed. Please try again.'
          )}
        </div>
      )}
      {!hideHint && (
        <div className="composer-hint">
          <kbd>Enter</kbd> sends · <kbd>Shift+Enter</kbd> newline · <kbd>@</kbd> mentions ·{' '}
          <kbd>↑↓</kbd> navigate · <kbd>Tab</kbd> to pick
        </div>
      )}
    </div>
  );
}
