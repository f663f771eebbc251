// Known XSS payloads rendered through the message renderer into a real Chromium page.
import type { Browser, Page } from 'playwright-core';
import { readFileSync } from 'node:fs';
import path from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchChromium, repoRoot } from '../harness.ts';
import { bundleRenderer } from './renderBundle.ts';

const { payloads } = JSON.parse(
  readFileSync(path.join(repoRoot, 'testdata/xss-payloads.json'), 'utf8'),
) as { payloads: string[] };

const PAGE =
  '<!doctype html><html><head><meta charset="utf-8"></head><body><div id="out"></div></body></html>';

// Runs in the page: puts each rendered body into the document and lists what should not be there.
function inspect(bodies: string[]): string[] {
  const w = window as unknown as { parletteRender: { renderMessageHtml(b: string): string } };
  const out = document.getElementById('out')!;
  const problems: string[] = [];
  const banned = new Set([
    'SCRIPT',
    'IFRAME',
    'OBJECT',
    'EMBED',
    'FORM',
    'BASE',
    'META',
    'LINK',
    'STYLE',
    'FRAME',
    'FRAMESET',
  ]);
  const urlAttrs = [
    'href',
    'src',
    'action',
    'formaction',
    'xlink:href',
    'data',
    'srcdoc',
    'background',
    'poster',
  ];
  bodies.forEach((body, i) => {
    const holder = document.createElement('div');
    holder.innerHTML = w.parletteRender.renderMessageHtml(body);
    out.appendChild(holder);
    for (const el of Array.from(holder.querySelectorAll('*'))) {
      if (banned.has(el.tagName.toUpperCase())) problems.push(`#${i} <${el.tagName}>`);
      for (const attr of Array.from(el.attributes)) {
        const name = attr.name.toLowerCase();
        if (name.startsWith('on')) problems.push(`#${i} ${el.tagName}[${name}]`);
        const value = Array.from(attr.value)
          .filter((ch) => ch.charCodeAt(0) > 0x20)
          .join('')
          .toLowerCase();
        if (
          urlAttrs.includes(name) &&
          /^(javascript|vbscript|livescript):|^data:text\/html/.test(value)
        )
          problems.push(`#${i} ${el.tagName}[${name}=${attr.value}]`);
      }
    }
  });
  return problems;
}

describe('rendered message bodies in Chromium', () => {
  let chrome: Browser;
  let bundle: string;
  beforeAll(async () => {
    [chrome, bundle] = await Promise.all([launchChromium(), bundleRenderer()]);
  });
  afterAll(async () => {
    await chrome?.close();
  });

  async function openPage(): Promise<{ page: Page; dialogs: string[] }> {
    const page = await chrome.newPage();
    const dialogs: string[] = [];
    page.on('dialog', (d) => {
      dialogs.push(d.message());
      void d.dismiss();
    });
    await page.setContent(PAGE);
    await page.addScriptTag({ content: bundle });
    return { page, dialogs };
  }

  it('the page notices a payload that is not sanitized', async () => {
    const { page, dialogs } = await openPage();
    await page.evaluate(() => {
      document.getElementById('out')!.innerHTML = '<img src=x onerror=alert(1)>';
    });
    await expect.poll(() => dialogs.length, { timeout: 5000 }).toBeGreaterThan(0);
    await page.close();
  });

  it(`renders ${payloads.length} payloads without running script or keeping handlers`, async () => {
    expect(payloads.length).toBeGreaterThan(300);
    const { page, dialogs } = await openPage();
    const problems = await page.evaluate(inspect, payloads);
    // Give error/load/focus handlers time to run, then hover and focus everything once.
    await page.waitForTimeout(1000);
    await page.evaluate(() => {
      for (const el of Array.from(document.querySelectorAll('#out *'))) {
        for (const type of [
          'mouseover',
          'mouseenter',
          'pointerover',
          'focus',
          'click',
          'copy',
          'toggle',
        ])
          el.dispatchEvent(new Event(type, { bubbles: true }));
      }
    });
    await page.waitForTimeout(300);
    expect(problems).toEqual([]);
    expect(dialogs).toEqual([]);
    await page.close();
  });
});
