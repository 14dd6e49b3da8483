// Bundles src/ into the one classic script that LvJSRuntime evaluates.
// Usage: node build.mjs [outfile]
import { build } from 'esbuild';
import fs from 'node:fs/promises';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const outfile = process.argv[2] ? path.resolve(process.argv[2]) : path.join(here, 'dist', 'jslib.bundle.js');

// citation.js's BibTeX lexer reads a field's text with one pattern that
// repeats an alternation; JavaScriptCore runs that pattern in time far beyond
// linear (a 4 MB file took 15 s against 1 s in Node). The same tokens as runs,
// escape pairs and lone backslashes, which the grammar joins as before.
const FIELD_TEXT = [
  [String.raw`match: /(?:\\[\\{]|[^{"])+/,`, String.raw`match: [/[^{"\\]+/, /\\[\\{]/, /\\/],`],
  [String.raw`match: /(?:\\[\\{}]|[^{}])+/,`, String.raw`match: [/[^{}\\]+/, /\\[\\{}]/, /\\/],`],
];
const linearBibtexLexer = {
  name: 'linear-bibtex-lexer',
  setup(b) {
    b.onLoad({ filter: /plugin-bibtex[\\/]lib(-mjs)?[\\/]input[\\/]file\.js$/ }, async (args) => {
      let contents = await fs.readFile(args.path, 'utf8');
      for (const [from, to] of FIELD_TEXT) {
        if (!contents.includes(from)) throw new Error(`${args.path}: the lexer pattern ${from} is gone; review this patch`);
        contents = contents.replace(from, to);
      }
      return { contents, loader: 'js' };
    });
  },
};

// citation.js decides the parts of a name by the letter case of each piece
// of a hyphenated word ("Chih-sung Tang" became the family "Chih-Tang" with
// the particle "sung"); BibTeX takes a hyphenated word as one, its case
// that of its first letter.
const NAME_ORDER = 'function orderNameParts(parts, orderGiven = true) {';
const WHOLE_HYPHENATED_WORDS = `function joinHyphenated(parts) {
  const words = [];
  for (const part of parts) {
    const last = words[words.length - 1];
    if (last && last.hyphenated) words[words.length - 1] = Object.assign({}, part, { value: last.value + '-' + part.value, upperCase: last.upperCase });
    else words.push(part);
  }
  return words;
}
${NAME_ORDER}
  parts = joinHyphenated(parts);`;
const hyphenatedNames = {
  name: 'hyphenated-names',
  setup(b) {
    b.onLoad({ filter: /plugin-bibtex[\\/]lib(-mjs)?[\\/]input[\\/]name\.js$/ }, async (args) => {
      const contents = await fs.readFile(args.path, 'utf8');
      if (!contents.includes(NAME_ORDER)) throw new Error(`${args.path}: ${NAME_ORDER} is gone; review this patch`);
      return { contents: contents.replace(NAME_ORDER, WHOLE_HYPHENATED_WORDS), loader: 'js' };
    });
  },
};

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
  plugins: [linearBibtexLexer, hyphenatedNames],
  logLevel: 'warning',
});
