// Image-card blocks: the safe-URL rule and the card JSON reader.

export interface ImageCard {
  url: string;
  title?: string;
  source?: string;
  link?: string;
  alt?: string;
}

const BLOCKED_TLDS = new Set(['local', 'localhost', 'internal', 'lan', 'home', 'corp', 'intranet']);
const LABEL = /^[a-z0-9](?:[a-z0-9-]*[a-z0-9])?$/;

function cpLength(s: string): number {
  let n = 0;
  for (const _ of s) n++;
  return n;
}

/** https only, a public-looking DNS host, default port, no user info, bounded size. */
export function isSafeImageUrl(url: unknown): url is string {
  if (typeof url !== 'string' || url.length === 0) return false;
  if (cpLength(url) > 2048) return false;
  for (let i = 0; i < url.length; i++) {
    const c = url.charCodeAt(i);
    if (c <= 0x20 || c === 0x7f) return false;
  }
  const m = /^https:\/\/([^/?#]*)([^?#]*)(?:\?([^#]*))?(?:#.*)?$/i.exec(url);
  if (!m) return false;
  let host = m[1]!;
  if (host.includes('@')) return false;
  const colon = host.lastIndexOf(':');
  if (colon >= 0) {
    if (host.slice(colon + 1) !== '443') return false;
    host = host.slice(0, colon);
  }
  host = host.replace(/[A-Z]/g, (c) => c.toLowerCase());
  const labels = host.split('.');
  if (labels.length < 2 || !labels.every((l) => LABEL.test(l))) return false;
  const tld = labels[labels.length - 1]!;
  if (!(/^[a-z]{2,}$/.test(tld) || /^xn--[a-z0-9-]+$/.test(tld))) return false;
  if (BLOCKED_TLDS.has(tld)) return false;
  if (m[3] !== undefined && cpLength(m[3]) > 512) return false;
  return true;
}

function cleanText(v: unknown, max: number): string | undefined {
  if (typeof v !== 'string') return undefined;
  const t = v.replace(/^[\t\n\f\r ]+|[\t\n\f\r ]+$/g, '');
  if (!t) return undefined;
  const cps = [...t];
  return cps.length > max ? cps.slice(0, max).join('') : t;
}

export const MAX_CARDS = 8;

/** Cards from the JSON between the fences; an empty list means "not cards". */
export function parseCardJson(text: string): ImageCard[] {
  let data: unknown;
  try {
    data = JSON.parse(text);
  } catch {
    return [];
  }
  let list: unknown;
  if (Array.isArray(data)) list = data;
  else if (data && typeof data === 'object' && Array.isArray((data as { cards?: unknown }).cards))
    list = (data as { cards: unknown[] }).cards;
  else return [];
  const out: ImageCard[] = [];
  for (const el of list as unknown[]) {
    if (out.length >= MAX_CARDS) break;
    if (!el || typeof el !== 'object' || Array.isArray(el)) continue;
    const rec = el as Record<string, unknown>;
    const url = typeof rec.url === 'string' ? rec.url.trim() : '';
    if (!isSafeImageUrl(url) || out.some((c) => c.url === url)) continue;
    const card: ImageCard = { url };
    const title = cleanText(rec.title, 80);
    const source = cleanText(rec.source, 60);
    const alt = cleanText(rec.alt, 120);
    if (title) card.title = title;
    if (source) card.source = source;
    if (alt) card.alt = alt;
    const link = typeof rec.link === 'string' ? rec.link.trim() : '';
    if (isSafeImageUrl(link)) card.link = link;
    out.push(card);
  }
  return out;
}

/** Tooltip and alternative text of a card. */
export function cardLabel(card: ImageCard): string {
  if (card.alt) return card.alt;
  if (card.title) return card.title;
  if (card.source) return card.source;
  const m = /^https:\/\/([^/?#]*)/i.exec(card.url);
  const host = m?.[1]?.toLowerCase();
  return host || card.url;
}

/** Address of the server's image proxy for a card URL. */
export function imageProxyUrl(apiBase: string, cardUrl: string): string {
  return `${apiBase.replace(/\/+$/, '')}/image-proxy?url=${encodeURIComponent(cardUrl)}`;
}
