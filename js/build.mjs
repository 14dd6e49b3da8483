// Bundles src/ into the one classic script that LvJSRuntime evaluates.
// Usage: node build.mjs [outfile]
import { build } from 'esbuild';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const outfile = process.argv[2] ? path.resolve(process.argv[2]) : path.join(here, 'dist', 'jslib.bundle.js');

await build({
  entryPoints: [path.join(here, 'src', 'index.js')],
  outfile,
  bundle: true,
  format: 'iife',
  platform: 'browser',
  target: 'es2020',
  minifyWhitespace: true,
  minifySyntax: true,
  legalComments: 'none',
  alias: {
    'sync-fetch': path.join(here, 'src', 'offline-sync-fetch.js'),
    'fetch-ponyfill': path.join(here, 'src', 'offline-fetch-ponyfill.js'),
    // The package exports only its converter; the bundle needs just its table.
    'unicode2latex/latex2unicode.json': path.join(here, 'node_modules', 'unicode2latex', 'dist', 'tables', 'latex2unicode.json'),
  },
  logLevel: 'warning',
});
