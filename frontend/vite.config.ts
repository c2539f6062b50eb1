/// <reference types="vitest/config" />
import { availableParallelism } from 'node:os';
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { spellcheckDictionary } from './spellcheckDictionary.ts';

// What the workspace frame and the sign-in screen share: the kit, the frame's parts, the icons.
const shellModule = new RegExp(
  [String.raw`node_modules/lucide-react/`, String.raw`src/(frame|kit)/`].join('|'),
);

function isShellModule(id: string): boolean {
  return shellModule.test(id.replaceAll('\\', '/'));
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
        // A script with one character beyond Latin-1 (a dash, an ellipsis) is held as two bytes a
        // character by the page's script engine for as long as the page lives; written as escapes
        // it stays one byte a character.
        minify: { compress: true, mangle: true, codegen: { asciiOnly: true } },
        codeSplitting: {
          // Left to itself the bundler makes a small file of each module a screen shares with
          // the start, and every file costs the page a request and memory of its own. So:
          // everything the page runs before its first command (React without its renderer,
          // the stores and the page's bridge, the title bar and the booting indicator, the
          // English table) in one file, and what the workspace frame and the sign-in screen
          // share beside that (the rest of the kit and of the frame, the icons) in a second
          // one, fetched once the sign-in answer asks for either. React's renderer, loaded
          // once the first commands are out, is a file of its own.
          groups: [
            { name: 'startup', tags: ['$initial'] },
            { name: 'shell', test: isShellModule },
          ],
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
