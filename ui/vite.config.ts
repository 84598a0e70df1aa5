import { defineConfig } from 'vitest/config';
import preact from '@preact/preset-vite';

// The native build embeds dist/ as the asset table; the page is served from the shell's own
// origin, so every asset is referenced by absolute path.
export default defineConfig({
  plugins: [preact()],
  base: '/',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    assetsInlineLimit: 0,
    chunkSizeWarningLimit: 4096,
  },
  test: {
    environment: 'happy-dom',
    include: ['src/**/*.test.ts', 'src/**/*.test.tsx'],
    setupFiles: ['src/test-setup.ts'],
  },
});
