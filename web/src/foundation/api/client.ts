// The only way to reach the chat server's HTTP API.
import { apiBase } from './origin';
import { sessionToken } from './session';

export class ApiError extends Error {
  readonly status: number;
  readonly body: Record<string, unknown>;
  constructor(message: string, status: number, body: Record<string, unknown>) {
    super(message);
    this.name = 'ApiError';
    this.status = status;
    this.body = body;
  }
  /** The server's error code (the same as the message). */
  get code(): string {
    return this.message;
  }
}

interface RequestOptions {
  method: string;
  body?: BodyInit;
  json?: boolean;
  signal?: AbortSignal;
  headers?: Record<string, string>;
}

async function send(path: string, opts: RequestOptions): Promise<Response> {
  const token = sessionToken.get();
  const headers: Record<string, string> = { accept: 'application/json' };
  if (opts.body !== undefined && opts.json) headers['content-type'] = 'application/json';
  if (token) headers['authorization'] = 'Bearer ' + token;
  Object.assign(headers, opts.headers);
  const res = await fetch(apiBase() + path, {
    method: opts.method,
    credentials: 'include',
    headers,
    body: opts.body,
    signal: opts.signal,
  });
  if (res.ok) return res;
  let body: Record<string, unknown> = {};
  try {
    const parsed: unknown = await res.json();
    if (parsed && typeof parsed === 'object' && !Array.isArray(parsed)) {
      body = parsed as Record<string, unknown>;
    }
  } catch {
    body = {};
  }
  if (res.status === 401 && token) sessionToken.clear();
  const code = typeof body.error === 'string' && body.error ? body.error : 'http_' + res.status;
  throw new ApiError(code, res.status, body);
}

async function json<T>(res: Response): Promise<T> {
  if (res.status === 204) return undefined as T;
  return (await res.json()) as T;
}

function withBody(method: string) {
  return async <T = unknown>(path: string, body?: unknown): Promise<T> =>
    json<T>(
      await send(path, {
        method,
        body: body === undefined ? undefined : JSON.stringify(body),
        json: body !== undefined,
      }),
    );
}

export const apiClient = {
  async get<T = unknown>(path: string, opts: { signal?: AbortSignal } = {}): Promise<T> {
    return json<T>(await send(path, { method: 'GET', signal: opts.signal }));
  },
  async getText(path: string): Promise<string> {
    return (await send(path, { method: 'GET', headers: { accept: '*/*' } })).text();
  },
  post: withBody('POST'),
  patch: withBody('PATCH'),
  put: withBody('PUT'),
  async del<T = unknown>(path: string): Promise<T> {
    return json<T>(await send(path, { method: 'DELETE' }));
  },
  async upload<T = unknown>(path: string, file: Blob, fileName?: string): Promise<T> {
    const form = new FormData();
    if (fileName !== undefined) form.append('file', file, fileName);
    else form.append('file', file);
    return json<T>(await send(path, { method: 'POST', body: form }));
  },
};

/** Every element of `field` over all pages (at most 50 requests), plus the last page. */
export async function fetchAllPages<T = unknown, P = Record<string, unknown>>(
  path: string,
  field: string,
): Promise<{ items: T[]; last: P | undefined }> {
  const items: T[] = [];
  let last: P | undefined;
  let cursor: string | null = null;
  for (let i = 0; i < 50; i++) {
    const url: string =
      cursor === null
        ? path
        : path + (path.includes('?') ? '&' : '?') + 'cursor=' + encodeURIComponent(cursor);
    const page = (await apiClient.get<Record<string, unknown>>(url)) ?? {};
    last = page as P;
    const list = page[field];
    if (Array.isArray(list)) items.push(...(list as T[]));
    const next = page.nextCursor;
    if (typeof next !== 'string' || next === '') break;
    cursor = next;
  }
  return { items, last };
}
