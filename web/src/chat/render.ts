// Message bodies: markdown to sanitized HTML, mentions, id chips and image-card blocks.
import MarkdownIt from 'markdown-it';
import DOMPurify from 'dompurify';
import { chipifyText } from './idChips';
import { BROADCAST_HANDLES, resolveHandle, scanMentions } from './mentions';
import { parseCardJson, type ImageCard } from './imageCards';

export interface RenderOptions {
  isAgentHandle?: (handle: string) => boolean;
  taskTitle?: (taskId: string) => string | null | undefined;
  isKnownHandle?: (handle: string) => boolean;
}

const md = new MarkdownIt({ html: false, linkify: true, breaks: true, typographer: true });

const defaultLinkOpen =
  md.renderer.rules.link_open ??
  ((tokens, idx, options, _env, self) => self.renderToken(tokens, idx, options));
md.renderer.rules.link_open = (tokens, idx, options, env, self) => {
  const tok = tokens[idx]!;
  tok.attrSet('target', '_blank');
  tok.attrSet('rel', 'noopener noreferrer');
  return defaultLinkOpen(tokens, idx, options, env, self);
};

const ALLOWED_ATTR = ['class', 'href', 'title', 'target', 'rel', 'style'];

// Splits HTML into tags and text runs; markdown-it output never has ">" inside attribute values
// unescaped, so a plain scan is exact here.
const TAG_OR_TEXT = /(<[^>]*>)|([^<]+)/g;

function markMentions(html: string, opts: RenderOptions): string {
  return html.replace(TAG_OR_TEXT, (_w, tag: string | undefined, text: string | undefined) => {
    if (tag !== undefined) return tag;
    const run = text!;
    const tokens = scanMentions(run, true);
    if (tokens.length === 0) return run;
    let out = '';
    let pos = 0;
    for (const t of tokens) {
      let resolved = t.handle;
      let shown = t.raw;
      if (opts.isKnownHandle) {
        const known = opts.isKnownHandle;
        const r = resolveHandle(t.handle, (h) => BROADCAST_HANDLES.has(h) || known(h));
        if (r !== null) {
          resolved = r;
          if (r !== t.handle) {
            const stripped = t.handle.slice(r.length);
            if (t.handle.startsWith(r) && t.raw.endsWith(stripped)) {
              shown = t.raw.slice(0, t.raw.length - stripped.length);
            }
          }
        }
      }
      const cls = BROADCAST_HANDLES.has(resolved)
        ? 'mention everyone'
        : opts.isAgentHandle?.(resolved)
          ? 'mention agent'
          : 'mention';
      const spanEnd = t.start + 1 + shown.length;
      out += run.slice(pos, t.start) + `<span class="${cls}">@${shown}</span>`;
      pos = spanEnd;
    }
    return out + run.slice(pos);
  });
}

function markChips(html: string, opts: RenderOptions): string {
  let inLink = 0;
  const out = html.replace(TAG_OR_TEXT, (_w, tag: string | undefined, text: string | undefined) => {
    if (tag !== undefined) {
      if (/^<a[\s>]/i.test(tag)) inLink++;
      else if (/^<\/a\s*>/i.test(tag)) inLink = Math.max(0, inLink - 1);
      return tag;
    }
    return inLink > 0 ? text! : chipifyText(text!, opts.taskTitle);
  });
  // A chip alone in inline code is shown as the bare chip.
  return out.replace(
    /<code>(<(a|span|code) class="(?:idchip|hash)[^"]*"[^>]*>[^<]*<\/\2>)<\/code>/g,
    '$1',
  );
}

// A dedicated sanitizer instance configured once: DOMPurify re-reads a per-call configuration
// on every call, which doubled the cost of each message.
let purifier: ReturnType<typeof DOMPurify> | null = null;
function sanitizer(): ReturnType<typeof DOMPurify> {
  if (!purifier) {
    purifier = DOMPurify(window);
    purifier.setConfig({ ALLOWED_ATTR, ADD_ATTR: ['target', 'rel'] });
  }
  return purifier;
}

export function sanitizeHtml(html: string): string {
  return sanitizer().sanitize(html) as unknown as string;
}

export function renderMessageHtml(body: string, opts: RenderOptions = {}): string {
  const rendered = md.render(body ?? '');
  return sanitizeHtml(markChips(markMentions(rendered, opts), opts));
}

export type BodyPart = { kind: 'html'; html: string } | { kind: 'cards'; cards: ImageCard[] };

const FENCE_OPEN = /^ {0,3}(`{3,}|~{3,})(.*)$/;

function stripEol(line: string): string {
  return line.replace(/\r?\n$/, '');
}

function closesFence(line: string, ch: string, len: number): boolean {
  const m = /^ {0,3}(`{3,}|~{3,})[ \t]*$/.exec(stripEol(line));
  return !!m && m[1]![0] === ch && m[1]!.length >= len;
}

/** The body as text parts and image-card parts; without cards, one HTML part of the whole body. */
export function splitBody(body: string, opts: RenderOptions = {}): BodyPart[] {
  const lines = body.match(/[^\n]*\n|[^\n]+$/g) ?? [];
  const parts: ({ kind: 'text'; text: string } | { kind: 'cards'; cards: ImageCard[] })[] = [];
  let pending = '';
  let hasCards = false;
  const closePending = () => {
    if (pending.trim()) parts.push({ kind: 'text', text: pending });
    pending = '';
  };
  let i = 0;
  while (i < lines.length) {
    const line = lines[i]!;
    const open = FENCE_OPEN.exec(stripEol(line));
    if (!open || (open[1]![0] === '`' && open[2]!.includes('`'))) {
      pending += line;
      i++;
      continue;
    }
    const ch = open[1]![0]!;
    const len = open[1]!.length;
    const info = open[2]!.trim().replace(/[A-Z]/g, (c) => c.toLowerCase());
    let close = -1;
    for (let j = i + 1; j < lines.length; j++) {
      if (closesFence(lines[j]!, ch, len)) {
        close = j;
        break;
      }
    }
    if (ch === '`' && info === 'image-cards') {
      if (close < 0) {
        pending += lines.slice(i).join('');
        break;
      }
      const cards = parseCardJson(lines.slice(i + 1, close).join(''));
      if (cards.length > 0) {
        closePending();
        parts.push({ kind: 'cards', cards });
        hasCards = true;
      } else {
        pending += lines.slice(i, close + 1).join('');
      }
      i = close + 1;
      continue;
    }
    // An ordinary fenced block: everything up to its closing line (or the end) is text.
    const end = close < 0 ? lines.length : close + 1;
    pending += lines.slice(i, end).join('');
    i = end;
  }
  closePending();
  if (!hasCards) return [{ kind: 'html', html: renderMessageHtml(body, opts) }];
  return parts.map((p) =>
    p.kind === 'text' ? { kind: 'html', html: renderMessageHtml(p.text, opts) } : p,
  );
}
