/// <reference types="vitest/config" />
import { availableParallelism } from 'node:os';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { spellcheckDictionary } from './spellcheckDictionary.ts';

const startupModule = new RegExp(
  [
    String.raw`node_modules/(react|react-dom|scheduler|zustand|lucide-react)/`,
    String.raw`src/(stores|shell|shortcuts|frame|auth|kit)/`,
    String.raw`src/i18n/(index|en)\.ts$`,
  ].join('|'),
);

function isStartupModule(id: string): boolean {
  return startupModule.test(id.replaceAll('\\', '/'));
}

// The native shell serves dist/ under a strict content security policy
// (script-src 'self', style-src 'self'): everything must be a file, never inline.
export default defineConfig({
  base: '/',
  plugins: [react(), spellcheckDictionary()],
  worker: { format: 'es' },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    target: 'es2022',
    assetsInlineLimit: 0,
    cssCodeSplit: true,
    modulePreload: { polyfill: false },
    sourcemap: false,
    rolldownOptions: {
      output: {
        codeSplitting: {
          // What every start runs, in one file: React, the stores and the page's bridge, the
          // kit, the frame with the sign-in screen, the English table and the icons. Left to
          // itself the bundler makes a small file of each module a screen shares with the start,
          // and every file costs the page a request and memory of its own.
          groups: [{ name: 'startup', test: isStartupModule }],
        },
      },
    },
  },
  server: {
    host: '127.0.0.1',
  },
  test: {
    environment: 'jsdom',
    // The window fetches the Uzbek table on demand; unit tests switch languages synchronously.
    alias: [
      {
        find: /^\.\/uzLoader$/,
        replacement: fileURLToPath(new URL('./src/test/uzLoaderBundled.ts', import.meta.url)),
      },
    ],
    include: ['src/**/*.test.{ts,tsx}'],
    setupFiles: ['src/test/setup.ts'],
    // Screen tests render the whole screen; on a shared, busy machine five seconds is too tight.
    testTimeout: 20000,
    // Vitest keeps one core for itself by default, which leaves a two-core machine one worker.
    maxWorkers: availableParallelism(),
    restoreMocks: true,
    unstubGlobals: true,
  },
});
