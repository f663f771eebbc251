// File kinds, preview kinds and size texts for attachments, the viewer and the files screen.

export type FileKind =
  'image' | 'pdf' | 'video' | 'audio' | 'sheet' | 'doc' | 'archive' | 'code' | 'text' | 'generic';

export const FILE_KIND_LABEL: Record<FileKind, string> = {
  image: 'IMAGE',
  pdf: 'PDF',
  video: 'VIDEO',
  audio: 'AUDIO',
  sheet: 'SHEET',
  doc: 'DOC',
  archive: 'ARCHIVE',
  code: 'CODE',
  text: 'TXT',
  generic: 'FILE',
};

export function fileExtension(name: string | null | undefined): string {
  const n = name ?? '';
  const dot = n.lastIndexOf('.');
  return dot < 0 ? '' : n.slice(dot + 1).toLowerCase();
}

export function fileKind(
  contentType: string | null | undefined,
  name: string | null | undefined,
): FileKind {
  const t = (contentType ?? '').toLowerCase();
  const ext = fileExtension(name);
  const has = (list: string[]) => list.includes(ext);
  if (t.startsWith('image/')) return 'image';
  if (t === 'application/pdf' || ext === 'pdf') return 'pdf';
  if (t.startsWith('video/')) return 'video';
  if (t.startsWith('audio/')) return 'audio';
  if (
    t.includes('spreadsheet') ||
    t === 'text/csv' ||
    t === 'application/vnd.ms-excel' ||
    has(['csv', 'xlsx', 'xls', 'ods'])
  )
    return 'sheet';
  if (
    t.includes('msword') ||
    t.includes('officedocument.wordprocessing') ||
    has(['doc', 'docx', 'odt', 'rtf'])
  )
    return 'doc';
  if (
    [
      'application/zip',
      'application/x-tar',
      'application/gzip',
      'application/x-7z-compressed',
    ].includes(t) ||
    has(['zip', 'tar', 'gz', '7z', 'rar'])
  )
    return 'archive';
  if (
    [
      'application/json',
      'application/xml',
      'text/xml',
      'application/javascript',
      'application/x-yaml',
    ].includes(t) ||
    has([
      'js',
      'ts',
      'tsx',
      'jsx',
      'json',
      'yaml',
      'yml',
      'py',
      'go',
      'rs',
      'sh',
      'rb',
      'java',
      'c',
      'cpp',
      'h',
      'hpp',
      'toml',
    ])
  )
    return 'code';
  if (t.startsWith('text/') || has(['md', 'txt', 'log'])) return 'text';
  return 'generic';
}

export type PreviewKind =
  'image' | 'video' | 'audio' | 'pdf' | 'markdown' | 'html' | 'text' | 'binary';

const TEXT_EXT = [
  'txt',
  'log',
  'json',
  'xml',
  'yaml',
  'yml',
  'js',
  'jsx',
  'ts',
  'tsx',
  'py',
  'go',
  'rs',
  'sh',
  'rb',
  'java',
  'c',
  'cpp',
  'h',
  'hpp',
  'toml',
  'ini',
  'conf',
  'csv',
];

export function previewKind(
  contentType: string | null | undefined,
  name: string | null | undefined,
): PreviewKind {
  const t = (contentType ?? '').toLowerCase();
  const ext = fileExtension(name);
  if (t.startsWith('image/')) return 'image';
  if (t.startsWith('video/')) return 'video';
  if (t.startsWith('audio/')) return 'audio';
  if (t === 'application/pdf' || ext === 'pdf') return 'pdf';
  if (t === 'text/markdown' || t === 'text/x-markdown' || ['md', 'mdx', 'markdown'].includes(ext))
    return 'markdown';
  if (t === 'text/html' || ext === 'html' || ext === 'htm') return 'html';
  if (
    t.startsWith('text/') ||
    [
      'application/json',
      'application/xml',
      'application/javascript',
      'application/x-yaml',
    ].includes(t) ||
    TEXT_EXT.includes(ext)
  )
    return 'text';
  return 'binary';
}

/** Size under attachments and in the viewer; empty for unknown or non-positive sizes. */
export function shortSize(size: number | null | undefined): string {
  if (typeof size !== 'number' || !Number.isFinite(size) || size <= 0) return '';
  if (size < 1024) return `${size} B`;
  if (size < 1_048_576) return `${Math.round(size / 1024)} KB`;
  const mb = size / 1_048_576;
  return mb < 10 ? `${mb.toFixed(1)} MB` : `${Math.round(mb)} MB`;
}

/** Size on the files screen. */
export function longSize(size: number | null | undefined): string {
  const n = typeof size === 'number' && Number.isFinite(size) && size > 0 ? size : 0;
  if (n < 1024) return `${n} B`;
  if (n < 1_048_576) return `${(n / 1024).toFixed(1)} KB`;
  if (n < 1_073_741_824) return `${(n / 1_048_576).toFixed(1)} MB`;
  return `${(n / 1_073_741_824).toFixed(2)} GB`;
}
