// The server's internal ids: chips in rendered messages, plain words in humanized text.

const W = '(?<![A-Za-z0-9_])';
const E = '(?![A-Za-z0-9_])';

// One alternation so each run of text is scanned once, in the table's order.
const ID_PATTERN = new RegExp(
  `${W}(?:(task_[a-z0-9]{12,28})|(ap_[a-z0-9]{12,28})|(goal_[a-z0-9]{12,28})|(art_[a-z0-9]{12,28})|(m_[a-z0-9]{16,28})|([0-9a-f]{32,64}))${E}`,
  'g',
);

export function escapeHtml(s: string): string {
  return s
    .replace(/&/g, '&amp;')
    .replace(/</g, '&lt;')
    .replace(/>/g, '&gt;')
    .replace(/"/g, '&quot;');
}

function cutTitle(title: string): string {
  const cps = [...title];
  return cps.length > 60 ? cps.slice(0, 57).join('') + '\u2026' : title;
}

/** Replaces internal ids in an HTML text run (already escaped) by chip markup. */
export function chipifyText(
  run: string,
  taskTitle?: (id: string) => string | null | undefined,
): string {
  return run.replace(ID_PATTERN, (whole, task, ap, goal, art, msg, hash) => {
    if (task) {
      const t = taskTitle?.(task);
      const label = t ? escapeHtml(cutTitle(t)) : 'task card';
      return `<a class="idchip task" href="/board?task=${task}" title="Open card">\u25c7 ${label}</a>`;
    }
    if (ap)
      return '<a class="idchip approval" href="/approvals" title="Open approvals">\u2713 approval</a>';
    if (goal) return '<a class="idchip goal" href="/goals" title="Open goals">\u25ce goal</a>';
    if (art) return '<span class="idchip">\u25a4 file</span>';
    if (msg) return '<span class="idchip">\u25b8 message</span>';
    if (hash) return `<code class="hash" title="${hash}">${hash.slice(0, 8)}\u2026</code>`;
    return whole;
  });
}

/** Plain-text clean-up of agent-written text shown outside messages. */
export function humanizeText(input: string | null | undefined): string {
  if (!input) return '';
  let s = input.replace(ID_PATTERN, (whole, task, ap, goal, art, msg, hash) => {
    if (task) return 'this card';
    if (ap) return 'an approval';
    if (goal) return 'this goal';
    if (art) return 'the attached file';
    if (msg) return 'an earlier message';
    if (hash) return `${hash.slice(0, 8)}\u2026`;
    return whole;
  });
  s = s.replace(
    /(^|[\s("'`[<])(\/(?:opt\/data|workspace|tmp)(?:\/[\w.@%+-]+)*\/?)(?![\w.@%+-])/g,
    (_w, pre: string, path: string) => {
      const segs = path.split('/').filter(Boolean);
      const last = segs[segs.length - 1] ?? '';
      return pre + (last === 'workspace' || last === 'tmp' || last === 'data' ? '' : last);
    },
  );
  s = s.replace(
    /(?:https?:\/\/)?(?:localhost|127\.0\.0\.1|0\.0\.0\.0)(?::\d{2,5})?(?:\/[^\s)"'`<>]*)?/gi,
    'the server',
  );
  s = s.replace(/\s*\b(?:on|at|via) port \d{2,5}\b/gi, '');
  s = s.replace(/(^|[\s(])::?\d{2,5}\b/g, '$1');
  // Empty parentheses go first so the space runs they leave collapse too.
  s = s
    .replace(/\(\s*\)/g, '')
    .replace(/[ \t]{2,}/g, ' ')
    .replace(/[ \t]+([,.;:!?])/g, '$1')
    .replace(/(?:\r?\n){3,}/g, '\n\n')
    .trim();
  return s;
}
