import { defineConfig } from 'vitest/config';

// Benchmarks of the real front end in Chromium against the real back end; they print their
// figures and are not part of `npm run e2e`.
export default defineConfig({
  test: {
    environment: 'node',
    include: ['e2e/bench/**/*.bench.ts'],
    testTimeout: 600_000,
    hookTimeout: 60_000,
    fileParallelism: false,
  },
});
