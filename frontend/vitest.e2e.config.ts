import { defineConfig } from 'vitest/config';

// End-to-end flows against the real back end in serve mode; see e2e/README.md.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/**/*.e2e.ts'],
    testTimeout: 60_000,
    hookTimeout: 60_000,
    // Each file starts its own back end, fakes and browser in a process of its own.
    fileParallelism: true,
    maxWorkers: 3,
    restoreMocks: true,
  },
});
