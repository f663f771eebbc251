import { defineConfig } from 'vitest/config';

export default defineConfig({
  test: {
    include: ['e2e/**/*.test.ts'],
    testTimeout: 60000,
    hookTimeout: 60000,
    // Each file starts its own devserver and browser; two cores allow little more.
    fileParallelism: false,
    // Real browsers on a loaded two-core machine: one retry keeps a slow frame from failing a
    // run, while a behaviour that is wrong fails both tries.
    retry: 1,
  },
});
