import { availableParallelism } from 'node:os';
import { defineConfig } from 'vitest/config';

// End-to-end flows against the real back end in serve mode; see e2e/README.md.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    // Bounds for a busy two-core machine: a test or poll that runs out of time failed for real.
    testTimeout: 180_000,
    hookTimeout: 120_000,
    expect: { poll: { timeout: 20_000 } },
    // Each file starts its own back end, fakes and browser in a process of its own: one file
    // for every two cores, since each keeps a browser and the back end busy.
    fileParallelism: true,
    maxWorkers: Math.max(1, Math.min(4, Math.floor(availableParallelism() / 2))),
    restoreMocks: true,
  },
});
