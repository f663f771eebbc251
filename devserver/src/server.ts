import Fastify, { type FastifyError, type FastifyInstance } from 'fastify';
import fastifyCookie from '@fastify/cookie';
import fastifyCors from '@fastify/cors';
import fastifyMultipart from '@fastify/multipart';
import fastifyStatic from '@fastify/static';
import fastifyWebsocket from '@fastify/websocket';
import { existsSync, mkdirSync, mkdtempSync, rmSync, unlinkSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { openDatabase } from './db.ts';
import { resolveOptions, type ServerOptions } from './options.ts';
import { bearerOf, cookieOf, originAllowed, type Ctx } from './context.ts';

export { APP_ORIGINS } from './context.ts';
import { EventHub } from './events/hub.ts';
import { registerLiveEvents } from './events/routes.ts';
import { AgentSimulator, registerAgents } from './agents.ts';
import { ApiFail } from './http.ts';
import { registerAuth } from './routes/auth.ts';
import { registerWorkspaces } from './routes/workspaces.ts';
import { registerConversations } from './routes/conversations.ts';
import { registerMessages } from './routes/messages.ts';
import { registerMembers } from './routes/members.ts';
import { registerNotifications } from './routes/notifications.ts';
import { registerSearch } from './routes/search.ts';
import { registerFiles } from './routes/files.ts';
import { registerTelemetry } from './routes/telemetry.ts';
import { registerFaults } from './routes/faults.ts';
import { seedDemo } from './seed.ts';

export type { ServerOptions } from './options.ts';

const here = path.dirname(fileURLToPath(import.meta.url));
export const defaultWebDist = path.resolve(here, '../../web/dist');

declare module 'fastify' {
  interface FastifyInstance {
    ctx: Ctx;
  }
}

export async function buildServer(options: ServerOptions = {}): Promise<FastifyInstance> {
  const opts = resolveOptions(options);
  const temporary = !opts.dataDir;
  const dataDir = opts.dataDir ?? mkdtempSync(path.join(os.tmpdir(), 'parlette-devserver-'));
  const uploadsDir = path.join(dataDir, 'uploads');
  mkdirSync(uploadsDir, { recursive: true });
  const db = openDatabase(path.join(dataDir, 'devserver.sqlite'));
  const agents = new AgentSimulator();
  const ctx: Ctx = {
    db,
    opts,
    dataDir,
    uploadsDir,
    hub: new EventHub(db, opts.frames, opts.eventLogMax),
    agents,
    fileTokens: new Map(),
    tickets: new Map(),
    removeUploads(keys) {
      for (const key of keys) {
        db.prepare('DELETE FROM uploads WHERE key = ?').run(key);
        try {
          unlinkSync(path.join(uploadsDir, key));
        } catch {
          // Already gone: the record was the only thing left to remove.
        }
      }
    },
  };
  agents.attach(ctx);

  const app = Fastify({ logger: opts.logger, bodyLimit: 1024 * 1024 });
  app.decorate('ctx', ctx);

  await app.register(fastifyCookie);
  await app.register(fastifyCors, {
    delegator: (req, cb) => {
      const origin = req.headers.origin;
      cb(null, {
        origin: typeof origin === 'string' && originAllowed(origin, req.headers.host),
        credentials: true,
        methods: ['GET', 'HEAD', 'POST', 'PUT', 'PATCH', 'DELETE'],
        allowedHeaders: ['content-type', 'authorization', 'accept'],
      });
    },
  });
  await app.register(fastifyWebsocket, { options: { maxPayload: 64 * 1024 } });
  await app.register(fastifyMultipart, {
    limits: { fileSize: opts.maxUploadBytes, files: 1, fields: 5 },
  });

  app.addContentTypeParser('text/plain', { parseAs: 'string' }, (_req, body, done) =>
    done(null, body),
  );
  app.addContentTypeParser(
    'application/x-www-form-urlencoded',
    { parseAs: 'string' },
    (_req, body, done) => done(null, Object.fromEntries(new URLSearchParams(String(body)))),
  );

  // A cookie rides along on cross-site requests too; a change made by cookie must come from a known page.
  app.addHook('onRequest', async (req, reply) => {
    if (req.method === 'GET' || req.method === 'HEAD' || req.method === 'OPTIONS') return;
    const origin = req.headers.origin;
    if (typeof origin !== 'string' || bearerOf(req) || !cookieOf(req)) return;
    if (!originAllowed(origin, req.headers.host))
      return reply.code(403).send({ error: 'bad_origin' });
  });

  app.setErrorHandler((err: FastifyError, req, reply) => {
    if (err instanceof ApiFail) return reply.code(err.status).send({ error: err.code });
    const status = err.statusCode ?? 500;
    if (err.code === 'FST_REQ_FILE_TOO_LARGE')
      return reply.code(413).send({ error: 'file_too_large' });
    if (status === 413) return reply.code(413).send({ error: 'payload_too_large' });
    if (status === 415) return reply.code(415).send({ error: 'validation' });
    if (status >= 400 && status < 500) return reply.code(400).send({ error: 'validation' });
    req.log.error(err);
    if (!opts.logger)
      console.error(`[devserver] ${req.method} ${req.url}: ${err.stack ?? err.message}`);
    return reply.code(500).send({ error: 'internal' });
  });

  app.get('/api/health', async () => ({ ok: true }));
  registerAuth(app, ctx);
  registerWorkspaces(app, ctx);
  registerConversations(app, ctx);
  registerMessages(app, ctx);
  registerMembers(app, ctx);
  registerNotifications(app, ctx);
  registerSearch(app, ctx);
  registerFiles(app, ctx);
  registerAgents(app, ctx);
  registerTelemetry(app, ctx);
  registerFaults(app, ctx);
  registerLiveEvents(app, ctx);

  const webDist = opts.webDist ?? defaultWebDist;
  const hasWeb = existsSync(path.join(webDist, 'index.html'));
  if (hasWeb) await app.register(fastifyStatic, { root: webDist, wildcard: false });
  app.setNotFoundHandler((req, reply) => {
    // Client routes fall back to the app document so a reload on a deep route works.
    const api = req.url.startsWith('/api/') || req.url === '/api' || req.url.startsWith('/__test/');
    if (hasWeb && req.method === 'GET' && !api) return reply.sendFile('index.html');
    return reply.code(404).send({ error: 'not_found' });
  });

  if (opts.seed === 'demo') await seedDemo(ctx);

  // Live streams never end by themselves, so they are closed before the server waits for requests.
  app.addHook('preClose', async () => {
    agents.stop();
    ctx.hub.resume();
    for (const c of [...ctx.hub.connections]) c.close(1001, 'server shutting down');
  });
  app.addHook('onClose', async () => {
    db.close();
    if (temporary) rmSync(dataDir, { recursive: true, force: true });
  });
  return app;
}
