// The full-window file viewer with previous/next among a message's attachments.
import { useEffect, useState } from 'react';
import { fileUrl, uiStore, useUi } from './platform';
import { previewKind, shortSize } from './fileKinds';
import { useRenderer } from './renderLoader';
import type { Attachment } from './types';

function asFile(v: unknown): Attachment | null {
  if (!v || typeof v !== 'object') return null;
  const f = v as Partial<Attachment>;
  if (typeof f.url !== 'string' || typeof f.name !== 'string') return null;
  return {
    key: String(f.key ?? f.url),
    name: f.name,
    contentType: typeof f.contentType === 'string' ? f.contentType : '',
    size: typeof f.size === 'number' ? f.size : 0,
    url: f.url,
  };
}

async function fetchText(url: string): Promise<string> {
  const res = await fetch(url, { credentials: 'include' });
  if (!res.ok) throw new Error(`http_${res.status}`);
  return res.text();
}

function TextPreview({ file, markdown }: { file: Attachment; markdown: boolean }) {
  const [state, setState] = useState<{ text?: string; error?: string }>({});
  const r = useRenderer();
  useEffect(() => {
    let live = true;
    setState({});
    fetchText(fileUrl(file.url)).then(
      (text) => live && setState({ text }),
      (err: unknown) =>
        live && setState({ error: err instanceof Error ? err.message : String(err) }),
    );
    return () => {
      live = false;
    };
  }, [file.url]);
  if (state.error !== undefined)
    return (
      <div className="viewer-empty" role="alert">
        <b>Couldn&apos;t load file</b>
        <span className="muted">{state.error}</span>
      </div>
    );
  if (state.text === undefined || (markdown && !r))
    return <div className="spinner viewer-spinner" aria-label="Loading" />;
  if (markdown && r)
    return (
      <div
        className="viewer-md md"
        dangerouslySetInnerHTML={{ __html: r.sanitizeHtml(r.renderMessageHtml(state.text)) }}
      />
    );
  return <pre className="viewer-text">{state.text}</pre>;
}

function Preview({ file }: { file: Attachment }) {
  const url = fileUrl(file.url);
  switch (previewKind(file.contentType, file.name)) {
    case 'image':
      return <img className="viewer-image" src={url} alt={file.name} />;
    case 'video':
      return <video className="viewer-media" src={url} controls />;
    case 'audio':
      return <audio className="viewer-audio" src={url} controls />;
    case 'pdf':
      return <iframe className="viewer-frame" src={url} title={file.name} />;
    case 'html':
      // An empty sandbox grants nothing: no scripts, no forms, no same-origin access.
      return (
        <iframe
          className="viewer-frame"
          src={url}
          title={file.name}
          sandbox=""
          referrerPolicy="no-referrer"
        />
      );
    case 'markdown':
      return <TextPreview file={file} markdown />;
    case 'text':
      return <TextPreview file={file} markdown={false} />;
    default:
      return (
        <div className="viewer-empty">
          <b>Preview not available</b>
          <span className="muted">
            This file type ({file.contentType || 'unknown'}) can&apos;t be previewed in the browser.
            Download it to open locally.
          </span>
          <a className="btn btn-primary" href={url} download={file.name}>
            Download
          </a>
        </div>
      );
  }
}

export function FilesViewer() {
  const rawFile = useUi((s) => s.viewerFile);
  const rawSiblings = useUi((s) => s.viewerSiblings);
  const file = asFile(rawFile);
  const siblings = (rawSiblings ?? []).map(asFile).filter((f): f is Attachment => f !== null);
  const index = file ? siblings.findIndex((s) => s.key === file.key) : -1;
  const step = (d: number) => {
    const next = siblings[index + d];
    if (next) uiStore.getState().openViewer(next, siblings);
  };
  useEffect(() => {
    if (!file) return;
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') uiStore.getState().closeViewer();
      else if (siblings.length >= 2 && e.key === 'ArrowLeft') step(-1);
      else if (siblings.length >= 2 && e.key === 'ArrowRight') step(1);
    };
    window.addEventListener('keydown', onKey);
    return () => window.removeEventListener('keydown', onKey);
  });
  if (!file) return null;
  const size = shortSize(file.size);
  const url = fileUrl(file.url);
  return (
    <div className="viewer-backdrop" role="dialog" aria-modal="true" aria-label={file.name}>
      <div className="viewer">
        <header className="viewer-head">
          <div className="viewer-title">
            <span className="viewer-name">{file.name}</span>
            <span className="muted">
              {file.contentType || 'file'}
              {size && ` · ${size}`}
              {siblings.length >= 2 && index >= 0 && ` · ${index + 1} of ${siblings.length}`}
            </span>
          </div>
          <div className="viewer-actions">
            <a className="btn btn-sm" href={url} target="_blank" rel="noopener noreferrer">
              Open in new tab
            </a>
            <a className="btn btn-sm" href={url} download={file.name}>
              Download
            </a>
            <button
              type="button"
              className="icon-btn"
              title="Close (Esc)"
              aria-label="Close (Esc)"
              onClick={() => uiStore.getState().closeViewer()}
            >
              ×
            </button>
          </div>
        </header>
        <div className="viewer-body">
          {siblings.length >= 2 && index > 0 && (
            <button
              type="button"
              className="viewer-nav prev"
              title="Previous (←)"
              aria-label="Previous (←)"
              onClick={() => step(-1)}
            >
              ‹
            </button>
          )}
          <Preview key={file.key} file={file} />
          {siblings.length >= 2 && index >= 0 && index < siblings.length - 1 && (
            <button
              type="button"
              className="viewer-nav next"
              title="Next (→)"
              aria-label="Next (→)"
              onClick={() => step(1)}
            >
              ›
            </button>
          )}
        </div>
      </div>
    </div>
  );
}
