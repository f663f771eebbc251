import type { FastifyInstance } from 'fastify';
import type { Ctx } from '../context.ts';
import { fail, iso } from '../http.ts';

const KINDS = ['crash', 'feature'] as const;

export function registerTelemetry(app: FastifyInstance, ctx: Ctx): void {
  for (const kind of KINDS) {
    // Reports arrive as JSON text with content type text/plain and without credentials.
    app.post(`/api/telemetry/${kind}`, { bodyLimit: 64 * 1024 }, async (req, reply) => {
      let body: unknown = req.body;
      if (typeof body === 'string') {
        try {
          body = JSON.parse(body);
        } catch {
          return fail(400, 'validation');
        }
      }
      if (typeof body !== 'object' || body === null || Array.isArray(body))
        return fail(400, 'validation');
      ctx.db
        .prepare(
          'INSERT INTO telemetry (kind, content_type, body_json, received_at) VALUES (?, ?, ?, ?)',
        )
        .run(kind, req.headers['content-type'] ?? null, JSON.stringify(body), Date.now());
      return reply.code(204).send();
    });
  }

  if (!ctx.opts.telemetryReadback) return;
  app.get<{ Querystring: { kind?: string } }>('/__test/telemetry', async (req) => {
    const kind = req.query.kind;
    const rows = ctx.db
      .prepare(
        'SELECT kind, content_type, body_json, received_at FROM telemetry WHERE (? IS NULL OR kind = ?) ORDER BY id',
      )
      .all(kind ?? null, kind ?? null) as {
      kind: string;
      content_type: string | null;
      body_json: string;
      received_at: number;
    }[];
    return {
      items: rows.map((r) => ({
        kind: r.kind,
        contentType: r.content_type,
        body: JSON.parse(r.body_json) as unknown,
        receivedAt: iso(r.received_at),
      })),
    };
  });
  app.delete('/__test/telemetry', async (_req, reply) => {
    ctx.db.prepare('DELETE FROM telemetry').run();
    return reply.code(204).send();
  });
}
