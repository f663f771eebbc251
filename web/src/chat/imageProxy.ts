// Image-card pictures through the server's image proxy. In token mode the page fetches them
// itself (bearer header, no cookies, no referrer) and keeps object URLs in a small LRU cache.

export interface ProxyLoaderDeps {
  fetch: typeof fetch;
  createObjectURL(blob: Blob): string;
  revokeObjectURL(url: string): void;
  token(): string | null | undefined;
}

const IMAGE_TYPES = new Set(['image/png', 'image/jpeg', 'image/gif', 'image/webp']);
export const PROXY_CACHE_SIZE = 48;

export class ProxyImageLoader {
  private cache = new Map<string, string>();
  private inflight = new Map<string, Promise<string>>();
  constructor(private deps: ProxyLoaderDeps) {}

  /** Object URL for `cardUrl`, loading it from `proxyUrl` unless cached or already loading. */
  load(cardUrl: string, proxyUrl: string): Promise<string> {
    const hit = this.cache.get(cardUrl);
    if (hit !== undefined) {
      this.cache.delete(cardUrl);
      this.cache.set(cardUrl, hit);
      return Promise.resolve(hit);
    }
    const running = this.inflight.get(cardUrl);
    if (running) return running;
    const p = this.fetchOne(proxyUrl).then(
      (objectUrl) => {
        this.inflight.delete(cardUrl);
        this.cache.set(cardUrl, objectUrl);
        while (this.cache.size > PROXY_CACHE_SIZE) {
          const [oldKey, oldUrl] = this.cache.entries().next().value as [string, string];
          this.cache.delete(oldKey);
          this.deps.revokeObjectURL(oldUrl);
        }
        return objectUrl;
      },
      (err: unknown) => {
        this.inflight.delete(cardUrl);
        throw err;
      },
    );
    this.inflight.set(cardUrl, p);
    return p;
  }

  private async fetchOne(proxyUrl: string): Promise<string> {
    const headers: Record<string, string> = {};
    const t = this.deps.token();
    if (t) headers.authorization = `Bearer ${t}`;
    const res = await this.deps.fetch(proxyUrl, {
      headers,
      credentials: 'omit',
      referrerPolicy: 'no-referrer',
    });
    if (!res.ok) throw new Error(`image proxy ${res.status}`);
    const type = (res.headers.get('content-type') ?? '').split(';')[0]!.trim().toLowerCase();
    if (!IMAGE_TYPES.has(type)) throw new Error('not an image');
    return this.deps.createObjectURL(await res.blob());
  }

  cachedCount(): number {
    return this.cache.size;
  }
}
