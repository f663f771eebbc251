import { describe, expect, it } from 'vitest';
import { renderMessageHtml, splitBody } from './render';
import { isSafeImageUrl, parseCardJson, cardLabel, imageProxyUrl } from './imageCards';
import { humanizeText } from './idChips';

const TASK = 'task_abcdef123456';
const HASH = '0123456789abcdef0123456789abcdef';

describe('renderMessageHtml', () => {
  const known = new Set(['alice', '철수', 'bot']);
  const opts = {
    isKnownHandle: (h: string) => known.has(h),
    isAgentHandle: (h: string) => h === 'bot',
    taskTitle: (id: string) => (id === TASK ? 'Fix <login> & "sso"' : null),
  };
  it.each([
    {
      name: 'mention at sentence end keeps the full stop outside',
      body: 'ask @alice.',
      has: ['<span class="mention">@alice</span>.'],
    },
    {
      name: 'broadcast handle',
      body: '@everyone look',
      has: ['<span class="mention everyone">@everyone</span>'],
    },
    { name: 'agent handle', body: 'hey @bot', has: ['<span class="mention agent">@bot</span>'] },
    {
      name: 'known handle with a particle marks only the handle',
      body: '@철수에게 전달',
      has: ['<span class="mention">@철수</span>에게'],
    },
    {
      name: 'unknown handle keeps the particle inside',
      body: '@영희에게 전달',
      has: ['<span class="mention">@영희에게</span>'],
    },
    { name: 'e-mail address has no mention', body: 'bob@example.com', lacks: ['class="mention'] },
    { name: 'one-character handle stays text', body: 'x @a y', lacks: ['class="mention'] },
    {
      name: 'raw HTML shows as text',
      body: '<b>hi</b>',
      has: ['&lt;b&gt;hi&lt;/b&gt;'],
      lacks: ['<b>'],
    },
    {
      name: 'task chip with escaped title',
      body: `see ${TASK}`,
      has: [
        `<a class="idchip task" href="/board?task=${TASK}" title="Open card">◇ Fix &lt;login&gt; &amp; "sso"</a>`,
      ],
    },
    {
      name: 'unknown task falls back to task card',
      body: 'task_zzzzzzzzzzzz',
      has: ['◇ task card'],
    },
    {
      name: 'task id inside inline code becomes a bare chip',
      body: '`' + TASK + '`',
      has: ['<p><a class="idchip task"'],
      lacks: ['<code>'],
    },
    {
      name: 'task id inside link text is not a chip',
      body: `[${TASK}](https://example.com)`,
      lacks: ['idchip'],
    },
    {
      name: 'hash chip',
      body: `commit ${HASH}`,
      has: [`<code class="hash" title="${HASH}">01234567…</code>`],
    },
    {
      name: 'approval, goal, file and message chips',
      body: 'ap_abcdefabcdef goal_abcdefabcdef art_abcdefabcdef m_abcdefabcdefabcd',
      has: ['✓ approval', '◎ goal', '▤ file', '▸ message'],
    },
    {
      name: 'links open in a new tab',
      body: 'go to https://example.com now',
      has: ['href="https://example.com"', 'target="_blank"', 'rel="noopener noreferrer"'],
    },
    { name: 'single line break becomes <br>', body: 'a\nb', has: ['a<br>\nb'] },
    { name: 'typographic replacements', body: '"quoted" -- wait...', has: ['“quoted” – wait…'] },
    {
      name: 'javascript link is dropped',
      body: '[x](javascript:alert(1))',
      lacks: ['href="javascript', '<a'],
    },
  ])('$name', ({ body, has = [], lacks = [] }) => {
    const html = renderMessageHtml(body, opts);
    for (const h of has) expect(html).toContain(h);
    for (const l of lacks) expect(html).not.toContain(l);
  });

  it('without callbacks every valid token is a plain mention', () => {
    expect(renderMessageHtml('@철수에게')).toContain('<span class="mention">@철수에게</span>');
  });

  it('cuts long task titles to 57 characters and an ellipsis', () => {
    const html = renderMessageHtml(TASK, { taskTitle: () => 'x'.repeat(61) });
    expect(html).toContain('◇ ' + 'x'.repeat(57) + '…</a>');
  });
});

describe('safe image URLs', () => {
  it.each([
    ['https://images.example.com/a.png', true],
    ['HTTPS://Images.Example.COM/a.png?x=1#f', true],
    ['https://example.com:443/a.png', true],
    ['https://xn--bcher-kva.xn--p1ai/a.png', true],
    ['http://example.com/a.png', false],
    ['https://user@example.com/a.png', false],
    ['https://example.com:8443/a.png', false],
    ['https://intranet.corp/a.png', false],
    ['https://printer.local/a.png', false],
    ['https://10.0.0.1/a.png', false],
    ['https://localhost/a.png', false],
    ['https://example/a.png', false],
    ['https://-bad.example.com/a.png', false],
    ['https://example.com/a b.png', false],
    ['https://example.com/a.png?' + 'q'.repeat(513), false],
    ['https://example.com/a.png?' + 'q'.repeat(512), true],
    ['https://example.com/' + 'p'.repeat(2030), false],
    ['', false],
    ['javascript:alert(1)', false],
  ])('%s → %s', (url, want) => {
    expect(isSafeImageUrl(url)).toBe(want);
  });
});

describe('image cards', () => {
  const card = (i: number) => ({ url: `https://img.example.com/${i}.png` });
  it('takes at most 8 cards and counts duplicates once', () => {
    const list = [card(1), card(1), ...Array.from({ length: 9 }, (_, i) => card(i + 2))];
    const cards = parseCardJson(JSON.stringify(list));
    expect(cards).toHaveLength(8);
    expect(cards[0]!.url).toBe('https://img.example.com/1.png');
    expect(cards[1]!.url).toBe('https://img.example.com/2.png');
  });
  it('trims and cuts texts, drops an unsafe link and reads {cards: [...]}', () => {
    const [c] = parseCardJson(
      JSON.stringify({
        cards: [
          {
            url: ' https://a.example.com/x.png ',
            title: '  ' + 't'.repeat(90),
            source: '',
            link: 'http://x.example.com',
          },
        ],
      }),
    );
    expect(c).toEqual({ url: 'https://a.example.com/x.png', title: 't'.repeat(80) });
    expect(cardLabel(c!)).toBe('t'.repeat(80));
    expect(cardLabel({ url: 'https://A.Example.com/x' })).toBe('a.example.com');
  });
  it.each(['not json', '{"cards": 3}', '[{"url": "http://a.example.com/x.png"}]', '[]'])(
    '%s gives no cards',
    (t) => {
      expect(parseCardJson(t)).toEqual([]);
    },
  );
  it('builds the proxy address', () => {
    expect(imageProxyUrl('/api/', 'https://a.example.com/x.png?a=1&b=2')).toBe(
      '/api/image-proxy?url=https%3A%2F%2Fa.example.com%2Fx.png%3Fa%3D1%26b%3D2',
    );
  });
});

describe('splitBody', () => {
  const block = (fence: string, info: string, json: string) =>
    `${fence}${info}\n${json}\n${fence}\n`;
  const one = JSON.stringify([{ url: 'https://img.example.com/1.png' }]);
  it.each([
    {
      name: 'mixed-case block name is recognized',
      body: 'before\n' + block('```', ' Image-Cards ', one) + 'after',
      kinds: ['html', 'cards', 'html'],
    },
    {
      name: 'tilde fence is not a card block',
      body: block('~~~', 'image-cards', one),
      kinds: ['html'],
    },
    {
      name: 'white-space-only text parts are dropped',
      body: '\n\n' + block('```', 'image-cards', one),
      kinds: ['cards'],
    },
    {
      name: 'invalid JSON stays text',
      body: block('```', 'image-cards', '{oops'),
      kinds: ['html'],
    },
    {
      name: 'unclosed block is text to the end',
      body: 'a\n```image-cards\n' + one + '\n',
      kinds: ['html'],
    },
    {
      name: 'block inside an ordinary fence is not lifted',
      body: '````\n' + block('```', 'image-cards', one) + '````\n',
      kinds: ['html'],
    },
    {
      name: 'longer closing fence closes',
      body: '```image-cards\n' + one + '\n`````  \nz',
      kinds: ['cards', 'html'],
    },
  ])('$name', ({ body, kinds }) => {
    expect(splitBody(body).map((p) => p.kind)).toEqual(kinds);
  });
  it('renders each text part on its own', () => {
    const parts = splitBody('**a**\n' + block('```', 'image-cards', one) + '_b_');
    expect(parts[0]).toEqual({ kind: 'html', html: '<p><strong>a</strong></p>\n' });
    expect(parts[2]).toEqual({ kind: 'html', html: '<p><em>b</em></p>\n' });
  });
  it('an unclosed block keeps its text verbatim', () => {
    const parts = splitBody('```image-cards\n[1]');
    expect(parts).toHaveLength(1);
    expect((parts[0] as { html: string }).html).toContain('[1]');
  });
});

describe('humanizeText', () => {
  it.each([
    ['', ''],
    [`done with ${TASK} and ap_abcdefabcdef`, 'done with this card and an approval'],
    [
      'see goal_abcdefabcdef, art_abcdefabcdef, m_abcdefabcdefabcd',
      'see this goal, the attached file, an earlier message',
    ],
    [`hash ${HASH}`, 'hash 01234567…'],
    ['wrote /workspace/out/report.md today', 'wrote report.md today'],
    ['saved to /tmp/ now', 'saved to now'],
    ['in (/opt/data) dir', 'in dir'],
    ['`/tmp/x/y.txt`', '`y.txt`'],
    ['path/tmp/x stays', 'path/tmp/x stays'],
    ['open http://localhost:3000/app please', 'open the server please'],
    ['hit 127.0.0.1:8080 now', 'hit the server now'],
    ['running on port 8080.', 'running.'],
    ['bind :8080 and ::443', 'bind and'],
    ['a   b\t\tc , d !', 'a b c, d!'],
    ['x\n\n\n\ny', 'x\n\ny'],
  ])('%j → %j', (input, want) => {
    expect(humanizeText(input)).toBe(want);
  });
});
