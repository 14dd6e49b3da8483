// The scripts and style sheets that exported note pages carry, under dist/:
//   note_export_resources/inline/custom-mathjax.min.js  MathJax's TeX-to-SVG browser component
//   noteeditor_js/Highlighter/highlight.min.js           highlight.js defining the global hljs
//   note_export_resources/highlighter_css/*.min.css      highlight.js's themes
//   noteeditor_js/note.bundle.js                         the note script bridge's bundle (MathJax, highlight.js)
// Usage: node build-note.mjs [distdir]
import { build } from 'esbuild';
import fs from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const dist = process.argv[2] ? path.resolve(process.argv[2]) : path.join(here, 'dist');
const modules = path.join(here, 'node_modules');

const inline = path.join(dist, 'note_export_resources', 'inline');
await fs.mkdir(inline, { recursive: true });
await fs.copyFile(path.join(modules, 'mathjax-full', 'es5', 'tex-svg.js'), path.join(inline, 'custom-mathjax.min.js'));

const themes = path.join(dist, 'note_export_resources', 'highlighter_css');
await fs.mkdir(themes, { recursive: true });
const styles = path.join(modules, 'highlight.js', 'styles');
for (const name of await fs.readdir(styles)) {
  if (name.endsWith('.min.css')) await fs.copyFile(path.join(styles, name), path.join(themes, name));
}
// Named code themes that highlight.js 11 keeps only among its base16 set,
// "tomorrow" (the editor's default) among them.
for (const name of ['atelier-cave-light', 'atelier-dune-light', 'atelier-estuary-light', 'atelier-forest-light',
  'atelier-heath-light', 'atelier-lakeside-light', 'atelier-plateau-light', 'atelier-savanna-light',
  'atelier-seaside-light', 'atelier-sulphurpool-light', 'darcula', 'dracula', 'hopscotch',
  'ocean', 'railscasts', 'solarized-dark', 'solarized-light', 'tomorrow', 'tomorrow-night', 'zenburn']) {
  await fs.copyFile(path.join(styles, 'base16', `${name}.min.css`), path.join(themes, `${name}.min.css`));
}

await build({
  entryPoints: [path.join(here, 'note', 'highlight-entry.js')],
  outfile: path.join(dist, 'noteeditor_js', 'Highlighter', 'highlight.min.js'),
  bundle: true,
  format: 'iife',
  platform: 'browser',
  target: 'es2018',
  minify: true,
  legalComments: 'none',
  logLevel: 'warning',
});

await build({
  entryPoints: [path.join(here, 'note', 'bridge-entry.js')],
  outfile: path.join(dist, 'noteeditor_js', 'note.bundle.js'),
  bundle: true,
  format: 'iife',
  platform: 'browser',
  target: 'es2020',
  minify: true,
  legalComments: 'none',
  logLevel: 'warning',
});
