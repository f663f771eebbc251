import { en, ko, type MessageKey } from './messages';

export type Locale = 'en' | 'ko';

const tables: Record<Locale, Record<string, string>> = { en, ko };

/** The locale for this moment: Korean when the browser's preferred language starts with "ko". */
export function currentLocale(): Locale {
  let lang = '';
  try {
    lang = typeof navigator !== 'undefined' ? (navigator.language ?? '') : '';
  } catch {
    lang = '';
  }
  return lang.toLowerCase().startsWith('ko') ? 'ko' : 'en';
}

export type TranslateParams = Record<string, string | number | boolean | null | undefined>;

/** Looks a key up and fills {name} placeholders; a missing key comes back unchanged. */
export function translate(
  locale: Locale,
  key: MessageKey | string,
  params?: TranslateParams,
): string {
  const text = tables[locale][key];
  if (text === undefined) return key;
  return text.replace(/\{([A-Za-z]+)\}/g, (whole, name: string) => {
    if (params && Object.prototype.hasOwnProperty.call(params, name)) {
      const v = params[name];
      if (v !== undefined) return String(v);
    }
    return whole;
  });
}

/** Translation in the current locale, for views. */
export function t(key: MessageKey | string, params?: TranslateParams): string {
  return translate(currentLocale(), key, params);
}

/** The localized text for a server error code, falling back to "error.generic". */
export function localizedErrorText(code: string | null | undefined, locale: Locale): string {
  if (!code) return translate(locale, 'error.generic');
  const key = 'error.' + code;
  return key in tables[locale] ? translate(locale, key) : translate(locale, 'error.generic');
}
