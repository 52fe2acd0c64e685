import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';
import { fileURLToPath } from 'node:url';

// The page runs inside the shell's embedded Chromium 102 and is served from a
// custom scheme, so assets must be relative and the output must not use newer syntax.
export default defineConfig({
  base: './',
  plugins: [react()],
  resolve: {
    alias: [
      // Markdown is parsed in a worker, which has no DOM: the entity decoder's
      // browser build decodes through one.
      {
        find: /^decode-named-character-reference$/,
        replacement: fileURLToPath(
          new URL('./node_modules/decode-named-character-reference/index.js', import.meta.url),
        ),
      },
    ],
  },
  build: {
    target: 'chrome102',
    cssTarget: 'chrome102',
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./tests/setup.ts'],
    include: ['tests/**/*.test.{ts,tsx}'],
    restoreMocks: true,
    // The first render of the application in a file fetches and transforms many
    // modules; on a loaded or two-core machine that alone can pass five seconds.
    testTimeout: 30_000,
  },
});
