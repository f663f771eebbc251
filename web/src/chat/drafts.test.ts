import { beforeEach, describe, expect, it } from 'vitest';
import { clearAllDrafts, loadDraft, MAX_DRAFT_CHARS, saveDraft } from './drafts';

describe('drafts', () => {
  beforeEach(() => localStorage.clear());
  it('round-trips per scope and deletes on empty text', () => {
    saveDraft('c1', 'hello');
    saveDraft('thread:r1', 'reply');
    expect(localStorage.getItem('qz:draft:c1')).toBe('{"body":"hello"}');
    expect(loadDraft('thread:r1')).toBe('reply');
    saveDraft('c1', '');
    expect(localStorage.getItem('qz:draft:c1')).toBeNull();
  });
  it('does not write a draft over the limit and keeps the older one', () => {
    saveDraft('c1', 'older');
    saveDraft('c1', 'x'.repeat(MAX_DRAFT_CHARS + 1));
    expect(loadDraft('c1')).toBe('older');
    saveDraft('c1', 'x'.repeat(MAX_DRAFT_CHARS));
    expect(loadDraft('c1')).toHaveLength(MAX_DRAFT_CHARS);
  });
  it('counts characters, not UTF-16 units', () => {
    const emoji = '😀'.repeat(MAX_DRAFT_CHARS); // 200,000 code units, 100,000 characters
    saveDraft('c1', emoji);
    expect(loadDraft('c1')).toBe(emoji);
  });
  it.each(['not json', '{"body": 3}', '{"body": ""}', '[]', 'null'])(
    'stored %s counts as no draft',
    (raw) => {
      localStorage.setItem('qz:draft:c1', raw);
      expect(loadDraft('c1')).toBe('');
    },
  );
  it('survives a storage that throws', () => {
    const broken = {
      getItem() {
        throw new Error('denied');
      },
      setItem() {
        throw new Error('quota');
      },
      removeItem() {
        throw new Error('denied');
      },
      key: () => null,
      length: 0,
      clear() {},
    } as unknown as Storage;
    expect(loadDraft('c1', broken)).toBe('');
    expect(() => saveDraft('c1', 'x', broken)).not.toThrow();
  });
  it('sign-out removes only draft keys', () => {
    saveDraft('a', '1');
    saveDraft('b', '2');
    localStorage.setItem('qz:theme', 'dark');
    clearAllDrafts();
    expect(localStorage.length).toBe(1);
    expect(localStorage.getItem('qz:theme')).toBe('dark');
  });
});
