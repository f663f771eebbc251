import type { FastifyInstance } from 'fastify';
import type { Ctx } from '../context.ts';
import { objectBody, fail } from '../http.ts';

/** Test-only controls over the live connections; registered only when faults are enabled. */
export function registerFaults(app: FastifyInstance, ctx: Ctx): void {
  if (!ctx.opts.faults) return;
  const { hub } = ctx;
  app.post('/__test/faults/drop', async () => {
    const dropped = hub.connections.size;
    hub.dropAll();
    return { dropped };
  });
  app.post('/__test/faults/refuse', async (req) => {
    const count = objectBody(req.body).count ?? 1;
    if (typeof count !== 'number' || !Number.isInteger(count) || count < 0)
      return fail(400, 'validation');
    hub.refuseNext = count;
    return { refuseNext: count };
  });
  app.post('/__test/faults/pause', async () => {
    hub.pause();
    return { paused: true };
  });
  app.post('/__test/faults/resume', async () => {
    hub.resume();
    return { paused: false };
  });
  app.post('/__test/faults/age-out', async () => {
    hub.ageOut();
    return { agedOut: true };
  });
  app.get('/__test/faults', async () => ({
    connections: hub.connections.size,
    paused: hub.paused,
    refuseNext: hub.refuseNext,
  }));
}
