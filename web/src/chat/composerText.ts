// Text edits of the composer's format bar and keys: each returns the new text and selection.

export interface TextEdit {
  text: string;
  start: number;
  end: number;
}

export function wrapSelection(text: string, start: number, end: number, marker: string): TextEdit {
  const sel = start === end ? 'text' : text.slice(start, end);
  const next = text.slice(0, start) + marker + sel + marker + text.slice(end);
  const s = start + marker.length;
  return { text: next, start: s, end: s + sel.length };
}

export function insertLink(text: string, start: number, end: number): TextEdit {
  const sel = start === end ? 'text' : text.slice(start, end);
  const inserted = `[${sel}](url)`;
  const next = text.slice(0, start) + inserted + text.slice(end);
  const urlStart = start + sel.length + 3;
  return { text: next, start: urlStart, end: urlStart + 3 };
}

export function insertAt(text: string, start: number, end: number, insert: string): TextEdit {
  const next = text.slice(0, start) + insert + text.slice(end);
  const caret = start + insert.length;
  return { text: next, start: caret, end: caret };
}

/** Prefixes "- " to every line the selection touches, unless the line already has it. */
export function bulletLines(text: string, start: number, end: number): TextEdit {
  const lineStart = text.lastIndexOf('\n', start - 1) + 1;
  let lineEnd = text.indexOf('\n', end);
  if (lineEnd < 0) lineEnd = text.length;
  const block = text.slice(lineStart, lineEnd).split('\n');
  let added = 0;
  let firstAdded = 0;
  const out = block.map((line, i) => {
    if (line.startsWith('- ')) return line;
    added += 2;
    if (i === 0) firstAdded = 2;
    return '- ' + line;
  });
  return {
    text: text.slice(0, lineStart) + out.join('\n') + text.slice(lineEnd),
    start: start + firstAdded,
    end: end + added,
  };
}

export const EMOJI_PALETTE = [
  '👍',
  '❤️',
  '😂',
  '🎉',
  '🔥',
  '🙏',
  '✅',
  '👀',
  '🚀',
  '🍜',
  '😊',
  '😢',
  '🤔',
  '💯',
  '👋',
  '🙌',
];
