import { buildServer } from './server.ts';
import { parseArgs } from './options.ts';

let cli;
try {
  cli = parseArgs(process.argv.slice(2));
} catch (err) {
  console.error((err as Error).message);
  process.exit(2);
}
const { host, port, ...options } = cli;
const app = await buildServer({ ...options, log: (line) => console.log(line) });
const address = await app.listen({ host, port });
console.log(`devserver listening on ${address}`);

let stopping = false;
for (const signal of ['SIGINT', 'SIGTERM'] as const) {
  process.on(signal, () => {
    if (stopping) return;
    stopping = true;
    const force = setTimeout(() => process.exit(1), 5000);
    force.unref();
    void app.close().then(
      () => process.exit(0),
      () => process.exit(1),
    );
  });
}
