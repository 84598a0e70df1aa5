// Builds the stage-only page into $QV_STAGE_PAGE_OUT with the interface's own sources and public
// files; run with the interface's vite (ui/node_modules/.bin/vite build --config this-file).
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const ui = resolve(here, '..', '..', '..', 'ui');

export default {
  root: here,
  base: '/',
  publicDir: resolve(ui, 'public'),
  logLevel: 'warn',
  resolve: { alias: [{ find: /^preact(\/.*)?$/, replacement: `${resolve(ui, 'node_modules', 'preact')}$1` }] },
  esbuild: { jsx: 'automatic', jsxImportSource: 'preact' },
  build: { outDir: process.env.QV_STAGE_PAGE_OUT, emptyOutDir: true, assetsInlineLimit: 0 },
};
