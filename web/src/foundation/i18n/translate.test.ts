import { afterEach, describe, expect, it, vi } from 'vitest';
import { howItWorks } from './howItWorks';
import { en, ko } from './messages';
import { currentLocale, localizedErrorText, translate } from './translate';

afterEach(() => vi.unstubAllGlobals());

describe('localization', () => {
  it('holds the same 122 keys in both tables, none empty', () => {
    expect(Object.keys(en)).toHaveLength(122);
    expect(Object.keys(ko).sort()).toEqual(Object.keys(en).sort());
    for (const v of [...Object.values(en), ...Object.values(ko)]) expect(v).not.toBe('');
  });

  it.each([
    ['ko-KR', 'ko'],
    ['KO-kr', 'ko'],
    ['ko', 'ko'],
    ['en-US', 'en'],
    ['ja', 'en'],
    ['', 'en'],
    [undefined, 'en'],
  ])('browser language %j gives %s', (language, locale) => {
    vi.stubGlobal('navigator', { language });
    expect(currentLocale()).toBe(locale);
  });

  it('fills placeholders, leaves missing ones and returns unknown keys unchanged', () => {
    expect(translate('en', 'shell.update', { version: '1.2.3' })).toBe(
      'Version 1.2.3 is available. Restart to install it.',
    );
    expect(translate('en', 'shell.update')).toBe(
      'Version {version} is available. Restart to install it.',
    );
    expect(translate('en', 'shell.update', { version: '' })).toBe(
      'Version  is available. Restart to install it.',
    );
    expect(translate('en', 'budget.monthly', { usd: 5 })).toBe('$5 / month');
    expect(translate('ko', 'budget.monthly', { usd: 5 })).toBe('월 $5');
    expect(translate('en', 'no.such.key')).toBe('no.such.key');
    expect(translate('ko', 'no.such.key', { a: 1 })).toBe('no.such.key');
  });

  it('localizes error codes with the generic fallback', () => {
    expect(localizedErrorText('rate_limited', 'ko')).toBe(ko['error.rate_limited']);
    expect(localizedErrorText('whatever', 'ko')).toBe(ko['error.generic']);
    expect(localizedErrorText(null, 'en')).toBe('Something went wrong. Try again.');
  });

  it('gives the how-it-works record per locale', () => {
    expect(howItWorks('en').doneOf(2, 4)).toBe('2/4 done');
    expect(howItWorks('ko').doneOf(2, 4)).toBe('2/4 완료');
    expect(howItWorks('ko').where.map((w) => w.route)).toEqual(
      howItWorks('en').where.map((w) => w.route),
    );
  });
});
