// Colour theme: "qz:theme" holds light, dark or system; the document root carries data-theme.
export type ThemeChoice = 'light' | 'dark' | 'system';
export type Theme = 'light' | 'dark';

const KEY = 'qz:theme';

export function readThemeChoice(): ThemeChoice {
  try {
    const v = localStorage.getItem(KEY);
    return v === 'light' || v === 'dark' || v === 'system' ? v : 'system';
  } catch {
    return 'system';
  }
}

function systemDark(): MediaQueryList | null {
  try {
    return typeof window.matchMedia === 'function'
      ? window.matchMedia('(prefers-color-scheme: dark)')
      : null;
  } catch {
    return null;
  }
}

export function resolveTheme(choice: ThemeChoice): Theme {
  if (choice !== 'system') return choice;
  return systemDark()?.matches ? 'dark' : 'light';
}

export function applyTheme(choice: ThemeChoice = readThemeChoice()): Theme {
  const theme = resolveTheme(choice);
  document.documentElement.setAttribute('data-theme', theme);
  return theme;
}

let watching = false;

/** Applies the stored theme and follows the system while the choice is "system". */
export function initTheme(): void {
  applyTheme();
  if (watching) return;
  watching = true;
  const mq = systemDark();
  mq?.addEventListener?.('change', () => {
    if (readThemeChoice() === 'system') applyTheme('system');
  });
}

export function chooseTheme(choice: ThemeChoice): void {
  try {
    localStorage.setItem(KEY, choice);
  } catch {
    // applies for this page only
  }
  applyTheme(choice);
  window.dispatchEvent(new CustomEvent('qz:theme', { detail: choice }));
}
