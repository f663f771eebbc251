// A message body (sanitized HTML and image cards) and its attachment list.
import { memo, useEffect, useMemo, useState } from 'react';
import { apiBase, fileUrl, sessionMode, sessionToken, uiStore } from './platform';
import type { BodyPart, RenderOptions } from './render';
import { useRenderer, type Renderer } from './renderLoader';
import { cardLabel, imageProxyUrl, type ImageCard } from './imageCards';
import { ProxyImageLoader } from './imageProxy';
import { FILE_KIND_LABEL, fileKind, shortSize } from './fileKinds';
import type { Attachment } from './types';

let loader: ProxyImageLoader | null = null;
function proxyLoader(): ProxyImageLoader {
  loader ??= new ProxyImageLoader({
    fetch: (...a) => fetch(...a),
    createObjectURL: (b) => URL.createObjectURL(b),
    revokeObjectURL: (u) => URL.revokeObjectURL(u),
    token: () => sessionToken.get(),
  });
  return loader;
}

function CardImage({ card }: { card: ImageCard }) {
  const proxied = imageProxyUrl(apiBase(), card.url);
  const token = sessionMode() === 'token';
  const [src, setSrc] = useState<string | null>(token ? null : proxied);
  const [state, setState] = useState<'loading' | 'ok' | 'failed'>('loading');
  useEffect(() => {
    if (!token) return;
    let live = true;
    proxyLoader()
      .load(card.url, proxied)
      .then(
        (u) => live && setSrc(u),
        () => live && setState('failed'),
      );
    return () => {
      live = false;
    };
  }, [card.url, proxied, token]);
  const label = cardLabel(card);
  return (
    <div className={`imgcard-frame ${state}`}>
      {state === 'failed' ? (
        <span className="imgcard-failed">
          <span aria-hidden="true">🖼</span> Image unavailable
        </span>
      ) : (
        src && (
          <img
            src={src}
            alt={label}
            loading="lazy"
            decoding="async"
            referrerPolicy="no-referrer"
            onLoad={() => setState('ok')}
            onError={() => setState('failed')}
          />
        )
      )}
    </div>
  );
}

function ImageCards({ cards }: { cards: ImageCard[] }) {
  return (
    <div className={cards.length === 1 ? 'imgcards single' : 'imgcards'}>
      {cards.map((c) => (
        <a
          key={c.url}
          className="imgcard"
          href={c.link ?? c.url}
          target="_blank"
          rel="noopener noreferrer"
          title={cardLabel(c)}
        >
          <CardImage card={c} />
          {c.title && <span className="imgcard-title">{c.title}</span>}
          {c.source && <span className="imgcard-source">{c.source}</span>}
        </a>
      ))}
    </div>
  );
}

// Rows are mounted and unmounted as the list scrolls; keeping recent results per set of render
// options (a new options object whenever the directory or task titles change) keeps scrolling
// from re-rendering and re-sanitizing the same bodies.
const BODY_CACHE_LIMIT = 2000;
const bodyCache = new WeakMap<RenderOptions, Map<string, BodyPart[]>>();

function cachedSplit(r: Renderer, body: string, opts: RenderOptions): BodyPart[] {
  let byBody = bodyCache.get(opts);
  if (!byBody) {
    byBody = new Map();
    bodyCache.set(opts, byBody);
  }
  let parts = byBody.get(body);
  if (!parts) {
    parts = r.splitBody(body, opts);
    if (byBody.size >= BODY_CACHE_LIMIT) byBody.delete(byBody.keys().next().value as string);
    byBody.set(body, parts);
  }
  return parts;
}

export const MessageBody = memo(function MessageBody({
  body,
  opts,
}: {
  body: string;
  opts: RenderOptions;
}) {
  const r = useRenderer();
  const parts = useMemo(() => (r ? cachedSplit(r, body, opts) : null), [r, body, opts]);
  // The renderer's chunk is normally in before the first messages; until then, the plain text.
  if (!parts)
    return (
      <div className="msg-body">
        <div className="md md-plain">{body}</div>
      </div>
    );
  return (
    <div className="msg-body">
      {parts.map((p, i) =>
        p.kind === 'html' ? (
          // Sanitized by renderMessageHtml (DOMPurify) before it gets here.
          <div key={i} className="md" dangerouslySetInnerHTML={{ __html: p.html }} />
        ) : (
          <ImageCards key={i} cards={p.cards} />
        ),
      )}
    </div>
  );
});

const KIND_ICON: Record<string, string> = {
  image: '🖼',
  pdf: '📄',
  doc: '📄',
  text: '📄',
  video: '🎬',
  audio: '🎵',
  sheet: '📊',
  archive: '🗜',
  code: '⌨',
  generic: '📎',
};

export function FileKindIcon({ contentType, name }: { contentType: string; name: string }) {
  const kind = fileKind(contentType, name);
  return (
    <span className={`file-icon kind-${kind}`} aria-hidden="true">
      {KIND_ICON[kind]}
    </span>
  );
}

export function AttachmentList({ attachments }: { attachments: Attachment[] | null | undefined }) {
  const list = Array.isArray(attachments) ? attachments : [];
  if (list.length === 0) return null;
  const images = list.filter((a) => (a.contentType ?? '').toLowerCase().startsWith('image/'));
  const files = list.filter((a) => !(a.contentType ?? '').toLowerCase().startsWith('image/'));
  const open = (a: Attachment) => uiStore.getState().openViewer(a, list);
  return (
    <div className="att-group">
      {images.length > 0 && (
        <div className="att-images">
          {images.map((a) => (
            <button
              key={a.key}
              type="button"
              className="att-image"
              title={`${a.name} · ${shortSize(a.size)}`}
              onClick={() => open(a)}
            >
              <img src={fileUrl(a.url)} alt={a.name} loading="lazy" />
              <span className="att-caption">
                {a.name}
                {a.size > 0 && <span className="att-size"> {shortSize(a.size)}</span>}
              </span>
            </button>
          ))}
        </div>
      )}
      {files.length > 0 && (
        <div className="att-files">
          {files.map((a) => {
            const size = shortSize(a.size);
            return (
              <button
                key={a.key}
                type="button"
                className="att-file"
                title={a.contentType || a.name}
                onClick={() => open(a)}
              >
                <FileKindIcon contentType={a.contentType} name={a.name} />
                <span className="att-file-text">
                  <span className="att-name">{a.name}</span>
                  <span className="att-meta">
                    {FILE_KIND_LABEL[fileKind(a.contentType, a.name)]}
                    {size && ` · ${size}`}
                  </span>
                </span>
                <span className="att-open" aria-hidden="true">
                  ↗
                </span>
              </button>
            );
          })}
        </div>
      )}
    </div>
  );
}
