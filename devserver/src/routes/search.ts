import type { FastifyInstance } from 'fastify';
import type { Ctx } from '../context.ts';
import { requireMember } from '../context.ts';
import type { SearchMatch } from '../contract.ts';
import { iso, queryInt } from '../http.ts';

/** Turns typed text into an FTS5 query of quoted terms, the last one a prefix; never raw syntax. */
export function ftsQuery(text: string): string | null {
  const terms = text
    .split(/[^\p{L}\p{N}\p{M}_]+/u)
    .filter(Boolean)
    .slice(0, 16);
  if (terms.length === 0) return null;
  return terms
    .map((t, i) => `"${t.replace(/"/g, '""')}"${i === terms.length - 1 ? '*' : ''}`)
    .join(' ');
}

export function registerSearch(app: FastifyInstance, ctx: Ctx): void {
  app.get<{ Querystring: { q?: string; limit?: string } }>('/api/search', async (req) => {
    const auth = requireMember(ctx, req);
    const limit = queryInt(req.query.limit, 12, 1, 50)!;
    const q = typeof req.query.q === 'string' ? ftsQuery(req.query.q.trim()) : null;
    if (!q) return { matches: [] };
    const rows = ctx.db
      .prepare(
        `SELECT m.id, m.body_md, m.ts, mb.name AS author_name, mb.handle AS author_handle,
                c.id AS conversation_id, c.kind, c.name AS conversation_name
           FROM messages_fts f
           JOIN messages m ON m.id = f.message_id AND m.deleted_at IS NULL
           JOIN conversations c ON c.id = m.conversation_id AND c.workspace_id = @w
           JOIN conversation_members cm ON cm.conversation_id = c.id AND cm.member_id = @me
           LEFT JOIN members mb ON mb.id = m.member_id
          WHERE messages_fts MATCH @q
          ORDER BY f.rank, m.ts DESC
          LIMIT @n`,
      )
      .all({ w: auth.workspaceId, me: auth.member.id, q, n: limit }) as {
      id: string;
      body_md: string;
      ts: number;
      author_name: string | null;
      author_handle: string | null;
      conversation_id: string;
      kind: 'channel' | 'dm';
      conversation_name: string | null;
    }[];
    const other = ctx.db.prepare(
      'SELECT member_id FROM conversation_members WHERE conversation_id = ? AND member_id <> ? LIMIT 1',
    );
    const matches: SearchMatch[] = rows.map((r) => ({
      id: r.id,
      bodyMd: r.body_md,
      ts: iso(r.ts)!,
      author:
        r.author_name !== null ? { name: r.author_name, handle: r.author_handle ?? '' } : null,
      conversation:
        r.kind === 'channel'
          ? { id: r.conversation_id, kind: 'channel', name: r.conversation_name }
          : {
              id: r.conversation_id,
              kind: 'dm',
              otherMemberId:
                (other.get(r.conversation_id, auth.member.id) as { member_id: string } | undefined)
                  ?.member_id ?? null,
            },
    }));
    return { matches };
  });
}
