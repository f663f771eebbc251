import type { FastifyInstance, FastifyRequest } from 'fastify';
import { createReadStream, createWriteStream, existsSync, statSync } from 'node:fs';
import { rename, unlink } from 'node:fs/promises';
import path from 'node:path';
import { pipeline } from 'node:stream/promises';
import { Transform } from 'node:stream';
import type { Ctx } from '../context.ts';
import { memberOfUser, optionalAuth, requireMember } from '../context.ts';
import type { Attachment, FileEntry } from '../contract.ts';
import { fail, iso, newId, newSecret, notFound, requiredBody, sha256, str } from '../http.ts';

const PROXY_TYPES = ['image/png', 'image/jpeg', 'image/gif', 'image/webp'];
const PROXY_MAX_BYTES = 5 * 1024 * 1024;

export function uploadPath(ctx: Ctx, key: string): string {
  return path.join(ctx.uploadsDir, key);
}

/** The session's user, or the holder of a current file token (query key "ft"). */
function fileViewer(ctx: Ctx, req: FastifyRequest): string | null {
  const auth = optionalAuth(ctx, req);
  if (auth) return auth.user.id;
  const ft = (req.query as { ft?: unknown }).ft;
  if (typeof ft !== 'string' || !ft) return null;
  const t = ctx.fileTokens.get(sha256(ft));
  return t && t.expiresAt > Date.now() ? t.userId : null;
}

export function registerFiles(app: FastifyInstance, ctx: Ctx): void {
  const { db } = ctx;

  app.post('/api/uploads', async (req) => {
    const auth = requireMember(ctx, req);
    if (!req.isMultipart()) return fail(400, 'validation');
    const part = await req.file({ limits: { fileSize: ctx.opts.maxUploadBytes, files: 1 } });
    if (!part || part.fieldname !== 'file') return fail(400, 'validation');
    const key = newId('f');
    const tmp = path.join(ctx.uploadsDir, `${key}.part-${newSecret(4)}`);
    let size = 0;
    const used = (
      db
        .prepare('SELECT COALESCE(SUM(size), 0) AS used FROM uploads WHERE workspace_id = ?')
        .get(auth.workspaceId) as { used: number }
    ).used;
    const room = ctx.opts.storageQuotaBytes - used;
    let overQuota = false;
    // Counted while streaming, so a file over the quota never lands on disk in full.
    const counter = new Transform({
      transform(chunk: Buffer, _enc, cb) {
        size += chunk.length;
        if (size > room) {
          overQuota = true;
          cb(new Error('over quota'));
          return;
        }
        cb(null, chunk);
      },
    });
    try {
      await pipeline(part.file, counter, createWriteStream(tmp));
    } catch (err) {
      await unlink(tmp).catch(() => {});
      if (overQuota) {
        part.file.resume();
        return fail(413, 'storage_quota_exceeded');
      }
      throw err;
    }
    if (part.file.truncated) {
      await unlink(tmp).catch(() => {});
      return fail(413, 'file_too_large');
    }
    await rename(tmp, uploadPath(ctx, key));
    const name = (part.filename || 'file').replace(/[\\/\0]/g, '_').slice(0, 255);
    const contentType = (part.mimetype || 'application/octet-stream').slice(0, 200);
    db.prepare(
      'INSERT INTO uploads (key, workspace_id, member_id, name, content_type, size, created_at) VALUES (?, ?, ?, ?, ?, ?, ?)',
    ).run(key, auth.workspaceId, auth.member.id, name, contentType, size, Date.now());
    const attachment: Attachment = { key, name, contentType, size, url: `/api/files/${key}` };
    return attachment;
  });

  app.get<{ Params: { key: string } }>('/api/files/:key', async (req, reply) => {
    const userId = fileViewer(ctx, req) ?? fail(401, 'unauthenticated');
    const up = db.prepare('SELECT * FROM uploads WHERE key = ?').get(req.params.key) as
      | { key: string; workspace_id: string; name: string; content_type: string; size: number }
      | undefined;
    if (!up || !memberOfUser(ctx, up.workspace_id, userId)) return notFound();
    const file = uploadPath(ctx, up.key);
    if (!existsSync(file)) return notFound();
    // Uploaded content is never run as a page of this origin.
    return reply
      .header('content-type', up.content_type)
      .header('content-length', statSync(file).size)
      .header(
        'content-security-policy',
        'sandbox; default-src none; img-src data:; style-src unsafe-inline',
      )
      .header('x-content-type-options', 'nosniff')
      .header('cache-control', 'private, max-age=300')
      .header('content-disposition', `inline; filename*=UTF-8''${encodeURIComponent(up.name)}`)
      .send(createReadStream(file));
  });

  app.get('/api/files', async (req) => {
    const auth = requireMember(ctx, req);
    const rows = db
      .prepare(
        `SELECT u.*, m.id AS message_id, m.ts, c.id AS conversation_id, c.kind, c.name AS conversation_name,
                mb.name AS author_name, mb.handle AS author_handle, mb.kind AS author_kind
           FROM uploads u
           JOIN messages m ON m.id = u.message_id AND m.deleted_at IS NULL
           JOIN conversations c ON c.id = m.conversation_id
           JOIN conversation_members cm ON cm.conversation_id = c.id AND cm.member_id = @me
           LEFT JOIN members mb ON mb.id = u.member_id
          WHERE u.workspace_id = @w ORDER BY u.created_at DESC`,
      )
      .all({ me: auth.member.id, w: auth.workspaceId }) as {
      key: string;
      name: string;
      content_type: string;
      size: number;
      created_at: number;
      message_id: string;
      conversation_id: string;
      kind: 'channel' | 'dm';
      conversation_name: string | null;
      author_name: string | null;
      author_handle: string | null;
      author_kind: 'user' | 'agent' | null;
    }[];
    const other = db.prepare(
      'SELECT member_id FROM conversation_members WHERE conversation_id = ? AND member_id <> ? LIMIT 1',
    );
    const files: FileEntry[] = rows.map((r) => ({
      key: r.key,
      name: r.name,
      contentType: r.content_type,
      size: r.size,
      url: `/api/files/${r.key}`,
      exists: existsSync(uploadPath(ctx, r.key)),
      source: 'message',
      messageId: r.message_id,
      conversationId: r.conversation_id,
      conversationKind: r.kind,
      conversationName: r.kind === 'channel' ? r.conversation_name : null,
      conversationOtherMemberId:
        r.kind === 'dm'
          ? ((other.get(r.conversation_id, auth.member.id) as { member_id: string } | undefined)
              ?.member_id ?? null)
          : null,
      author:
        r.author_name !== null
          ? { name: r.author_name, handle: r.author_handle ?? '', kind: r.author_kind ?? 'user' }
          : null,
      ts: iso(r.created_at)!,
    }));
    return { files };
  });

  app.post('/api/files/delete', async (req, reply) => {
    const auth = requireMember(ctx, req);
    const b = requiredBody(req.body);
    const key = str(b, 'key', { max: 64 });
    const source = b.source;
    const id = str(b, 'id', { max: 64 });
    if (source !== 'message' && source !== 'task_comment') return fail(400, 'validation');
    if (source === 'task_comment') return notFound();
    const up = db
      .prepare(
        `SELECT u.key, u.member_id, m.attachments_json, m.conversation_id FROM uploads u
           JOIN messages m ON m.id = u.message_id
           JOIN conversation_members cm ON cm.conversation_id = m.conversation_id AND cm.member_id = ?
          WHERE u.key = ? AND u.message_id = ? AND u.workspace_id = ?`,
      )
      .get(auth.member.id, key, id, auth.workspaceId) as
      | { key: string; member_id: string; attachments_json: string; conversation_id: string }
      | undefined;
    if (!up) return notFound();
    if (up.member_id !== auth.member.id && auth.member.role !== 'admin')
      return fail(403, 'unauthorized');
    const left = (JSON.parse(up.attachments_json) as Attachment[]).filter((a) => a.key !== key);
    db.prepare('UPDATE messages SET attachments_json = ? WHERE id = ?').run(
      JSON.stringify(left),
      id,
    );
    ctx.removeUploads([key]);
    return reply.code(204).send();
  });

  // Link-card images come only from hosts a start option allows; nothing else is fetched.
  app.get<{ Querystring: { url?: string } }>('/api/image-proxy', async (req, reply) => {
    requireMember(ctx, req);
    let url: URL;
    try {
      url = new URL(String(req.query.url ?? ''));
    } catch {
      return fail(400, 'validation');
    }
    let res: Response | null = null;
    for (let hop = 0; hop < 4; hop++) {
      if (url.protocol !== 'http:' && url.protocol !== 'https:') return fail(400, 'validation');
      if (url.username || url.password) return fail(400, 'validation');
      const allow = ctx.opts.imageProxyAllow;
      if (!allow.includes(url.hostname.toLowerCase()) && !allow.includes(url.host.toLowerCase())) {
        return fail(403, 'host_not_allowed');
      }
      try {
        res = await fetch(url, { redirect: 'manual', signal: AbortSignal.timeout(5000) });
      } catch {
        return fail(502, 'upstream_failed');
      }
      if (res.status < 300 || res.status >= 400) break;
      const loc = res.headers.get('location');
      if (!loc) return fail(502, 'upstream_failed');
      url = new URL(loc, url);
      res = null;
    }
    if (!res) return fail(502, 'upstream_failed');
    if (!res.ok) return fail(502, 'upstream_failed');
    const type = (res.headers.get('content-type') ?? '').split(';')[0]!.trim().toLowerCase();
    if (!PROXY_TYPES.includes(type)) return fail(415, 'not_an_image');
    const bytes = Buffer.from(await res.arrayBuffer());
    if (bytes.length > PROXY_MAX_BYTES) return fail(413, 'file_too_large');
    return reply
      .header('content-type', type)
      .header('cache-control', 'private, max-age=3600')
      .header('x-content-type-options', 'nosniff')
      .send(bytes);
  });
}
