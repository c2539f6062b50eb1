/// <reference types="vitest/config" />
import { fileURLToPath } from 'node:url';
import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { spellcheckDictionary } from './spellcheckDictionary.ts';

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
    // Screen tests render the whole screen; on a shared, busy machine five seconds is too tight.
    testTimeout: 20000,
    restoreMocks: true,
    unstubGlobals: true,
  },
});
