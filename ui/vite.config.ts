import { defineConfig } from 'vitest/config';
import preact from '@preact/preset-vite';

// The desktop shell embeds exactly one HTML document, one script, one style sheet and the logo,
// so the build writes fixed names and no code splitting.
export default defineConfig({
  plugins: [preact()],
  base: './',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    cssCodeSplit: false,
    modulePreload: false,
    rollupOptions: {
      output: {
        entryFileNames: 'app.js',
        chunkFileNames: 'app-[name].js',
        assetFileNames: (info) => (info.names?.[0]?.endsWith('.css') ? 'app.css' : '[name][extname]'),
        inlineDynamicImports: true,
      },
    },
  },
  test: {
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    environment: 'node',
    // Key derivations take 250000 PBKDF2 rounds each: on a busy machine a test can need seconds.
    testTimeout: 30000,
  },
});
