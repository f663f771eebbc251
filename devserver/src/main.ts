import { buildServer } from './server.ts';

function option(name: string, fallback: string): string {
  const i = process.argv.indexOf(`--${name}`);
  return i >= 0 && process.argv[i + 1] ? process.argv[i + 1]! : fallback;
}

const host = option('host', '127.0.0.1');
const port = Number(option('port', '8787'));
const app = await buildServer();
const address = await app.listen({ host, port });
console.log(`devserver listening on ${address}`);

for (const signal of ['SIGINT', 'SIGTERM'] as const) {
  process.once(signal, () => {
    void app.close().then(() => process.exit(0));
  });
}
