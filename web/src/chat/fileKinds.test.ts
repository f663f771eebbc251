import { describe, expect, it } from 'vitest';
import { fileKind, longSize, previewKind, shortSize } from './fileKinds';

describe('file kinds', () => {
  it.each([
    ['image/PNG', 'x.bin', 'image'],
    ['', 'REPORT.PDF', 'pdf'],
    ['video/mp4', 'a', 'video'],
    ['audio/ogg', 'a', 'audio'],
    ['application/vnd.openxmlformats-officedocument.spreadsheetml.sheet', 'a', 'sheet'],
    ['text/csv', 'a.txt', 'sheet'],
    ['', 'notes.DOCX', 'doc'],
    ['application/gzip', 'a', 'archive'],
    ['', 'backup.7z', 'archive'],
    ['application/json', 'a', 'code'],
    ['text/xml', 'a', 'code'],
    ['', 'main.RS', 'code'],
    ['text/plain', 'a', 'text'],
    ['', 'readme.md', 'text'],
    ['application/octet-stream', 'blob', 'generic'],
    ['', 'noext', 'generic'],
  ])('%s %s → %s', (type, name, want) => {
    expect(fileKind(type, name)).toBe(want);
  });

  it.each([
    ['image/gif', 'a', 'image'],
    ['', 'a.PDF', 'pdf'],
    ['text/markdown', 'a', 'markdown'],
    ['', 'a.mdx', 'markdown'],
    ['text/html', 'a', 'html'],
    ['', 'page.HTM', 'html'],
    ['application/x-yaml', 'a', 'text'],
    ['', 'nginx.conf', 'text'],
    ['application/zip', 'a.zip', 'binary'],
  ])('preview %s %s → %s', (type, name, want) => {
    expect(previewKind(type, name)).toBe(want);
  });
});

describe('size texts', () => {
  it.each([
    [undefined, '', '0 B'],
    [0, '', '0 B'],
    [-5, '', '0 B'],
    [1023, '1023 B', '1023 B'],
    [1024, '1 KB', '1.0 KB'],
    [1536, '2 KB', '1.5 KB'],
    [1_048_575, '1024 KB', '1024.0 KB'],
    [1_048_576, '1.0 MB', '1.0 MB'],
    [9.94 * 1_048_576, '9.9 MB', '9.9 MB'],
    [10 * 1_048_576, '10 MB', '10.0 MB'],
    [15.6 * 1_048_576, '16 MB', '15.6 MB'],
    [1_073_741_824, '1024 MB', '1.00 GB'],
  ])('%s → short %j, long %j', (size, short, long) => {
    expect(shortSize(size)).toBe(short);
    expect(longSize(size)).toBe(long);
  });
});
