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
    // Each file starts its own back end, fakes and browser in a process of its own. A file keeps
    // about one core busy while its page waits on timers and answers, so two files run side by side
    // even on two cores, and one more for every two cores beyond that, up to four.
    fileParallelism: true,
    maxWorkers: Math.min(4, Math.max(2, Math.floor(availableParallelism() / 2))),
    restoreMocks: true,
  },
});
