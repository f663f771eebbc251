import { fileTokenService } from './fileToken';
import { toServerUrl } from './origin';
import { sessionMode } from './session';

/** A server file link made loadable here; token mode appends the current file token. */
export function fileUrl(link: string | null | undefined): string {
  if (!link) return '';
  const u = toServerUrl(link);
  if (sessionMode() === 'token') {
    const ft = fileTokenService.current();
    if (ft) return u + (u.includes('?') ? '&' : '?') + 'ft=' + encodeURIComponent(ft);
  }
  return u;
}
