// The file reader of the import gives the entries citation.js's own file
// parser gives, or gives up (null) and leaves the file to that parser; plain
// field values read as citation.js's value grammar reads them.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';
import { build } from 'esbuild';

const root = path.join(path.dirname(fileURLToPath(import.meta.url)), '..');
const FILES = [
  '/usr/share/texlive/texmf-dist/bibtex/bib/biblatex/biblatex/biblatex-examples.bib',
  '/usr/share/texlive/texmf-dist/bibtex/bib/beebe/tugboat.bib',
];

async function readers() {
  const { outputFiles } = await build({
    stdin: {
      contents: `export { readBibEntries, UNREAD_FIELDS } from './src/bibfile.js';
                 export { parse } from '@citation-js/plugin-bibtex/lib-mjs/input/file.js';
                 export { parse as toCsl } from '@citation-js/plugin-bibtex/lib-mjs/input/entries.js';
                 import './src/latex.js';
                 export { parse as parseValue, valueGrammar } from '@citation-js/plugin-bibtex/lib-mjs/input/value.js';`,
      resolveDir: root,
    },
    alias: {
      'unicode2latex/latex2unicode.json': path.join(root, 'node_modules', 'unicode2latex', 'dist', 'tables', 'latex2unicode.json'),
    },
    bundle: true,
    format: 'iife',
    globalName: 'readers',
    write: false,
    logLevel: 'silent',
  });
  const context = vm.createContext({ console: { log() {}, info() {}, warn() {}, error() {}, debug() {} } });
  vm.runInContext(outputFiles[0].text, context);
  return context.readers;
}

// Same entries, or the fast reader gave up; never entries where citation.js fails.
function agree(r, text) {
  let expected;
  let error;
  try {
    expected = JSON.stringify(r.parse(text));
  } catch (e) {
    error = e;
  }
  const fast = r.readBibEntries(text);
  if (fast === null) return 'gave up';
  assert.equal(error, undefined, `read where citation.js fails: ${JSON.stringify(text)}`);
  assert.equal(JSON.stringify(fast), expected, JSON.stringify(text));
  return 'read';
}

test('entries as citation.js reads them, or left to it', async () => {
  const r = await readers();
  const cases = [
    ['@article{a, title = {x}}', 'read'],
    ['@article(a, title = "x")', 'read'],
    ['junk @Article { A , Title = { x } , } more junk', 'read'],
    ['@article{a,t={x},u={}, v = ""}', 'read'],
    ['@article{a, title = "a {b" c} d"}', 'read'],
    ['@article{a, t = {a \\} b}, u = {a \\{ b}, w = "\\{", x = "{\\"}"}', 'read'],
    ['@article{a, t = "a \\\\" }', 'read'],
    ['@article{a, year = 1999, month = jan, day = -5, n = 01}', 'read'],
    ['@string{foo = "Foo"} @STRING(Bar = {B}) @article{a, t = foo # " x" # bar # {y} # 12, u = nodef}', 'read'],
    ['@string{a = 1} @article{b, t = a # a}', 'read'],
    ['@article{a, t = {x} % note\n, year = 1}', 'read'],
    ['@comment{x}\n@article{a, t={x}}', 'read'],
    ['@comment\n{x, t={y}}', 'read'],
    ['@preamble{"x" # {y}} @article{a, t={x}}', 'read'],
    ['@article{%c\n a%d\n, t={x}}', 'read'],
    ['\uFEFF@article{a\u00A0, t = {x}\u00A0, u={y}}', 'read'],
    ['@article{aé, T-I:t+l = {x}, t = {y}, t = "z\n w"}', 'read'],
    ['@article{a, t = {x}}} ) @book{b, t={y}}', 'read'],
    // citation.js fails on these: the import then goes entry by entry.
    ['@article{a title = {x}}', 'gave up'],
    ['@article{a, title = "a \\" b"}', 'gave up'],
    ['@article{a, title = {a \\\\} b}', 'gave up'],
    ['@article{a, year = 5x}', 'gave up'],
    ['@article{a, year = -}', 'gave up'],
    ['% mail@example.org\n@article{a, t={x}}', 'gave up'],
    ['@article{a, t = {x}', 'gave up'],
    ['@article{a, t = {\\}', 'gave up'],
    ['@article{a, t = "x" # "', 'gave up'],
    ['@article{a, t = x # }', 'gave up'],
    ['@article{{a, t={x}}', 'gave up'],
    ['@article{a}', 'gave up'],
    ['@stringx{a=1}', 'gave up'],
    ['@string{a=1, b=2}', 'gave up'],
    ['@preamble{}', 'gave up'],
    ['@comment', 'gave up'],
    // citation.js reads these, with a warning or a field of its own kind.
    ['@article{a, title = "x")', 'gave up'],
    ['@article{a, author+an = {1=x}}', 'gave up'],
    ['@article{a, __proto__ = {x}}', 'gave up'],
  ];
  for (const [text, outcome] of cases) assert.equal(agree(r, text), outcome, JSON.stringify(text));
});

test('real files are read as citation.js reads them', async (t) => {
  const r = await readers();
  for (const file of FILES) {
    if (!fs.existsSync(file)) {
      t.diagnostic(`${file} is missing`);
      continue;
    }
    assert.equal(agree(r, fs.readFileSync(file, 'utf8')), 'read', file);
  }
});

// The import leaves these fields out before citation.js reads an entry: no
// item field may come from them, for any type of entry.
test('the fields left out give citation.js nothing', async () => {
  const r = await readers();
  const types = ['article', 'book', 'inbook', 'incollection', 'inproceedings', 'proceedings', 'thesis', 'misc', 'online', 'report'];
  const unread = Object.fromEntries([...r.UNREAD_FIELDS].map((field) => [field, `\\emph{${field}} -- {\\TeX} http://x.org/~a 2024`]));
  for (const type of types) {
    const properties = { title: 'T', author: 'Doe, Jane', year: '2001', journal: 'J', publisher: 'P', note: 'N' };
    const [plain] = r.toCsl([{ type, label: 'a', properties }]);
    const [withUnread] = r.toCsl([{ type, label: 'a', properties: Object.assign({}, properties, unread) }]);
    assert.deepEqual(JSON.parse(JSON.stringify(withUnread)), JSON.parse(JSON.stringify(plain)), type);
  }
});

// Plain values skip citation.js's value grammar; each must read as it would
// have read them.
test('plain field values read as the grammar reads them', async () => {
  const r = await readers();
  const grammar = (text, field) => {
    const own = r.valueGrammar.parse;
    delete r.valueGrammar.parse;
    try {
      return r.parseValue(text, field);
    } finally {
      r.valueGrammar.parse = own;
    }
  };
  const texts = [
    'Plain words', '  spaced \n\t out  ', 'pp. 1--20', 'a---b -- c ---- d', "``quoted'' and it's", 'O\'Reilly', '',
    'Harcourt, Brace and World', 'Berlin and Paris', 'Berlin  and\nParis and ', ' and Berlin', 'a and and b', 'a and  and b',
    'Brand andrew', 'A AND B', 'and', ' and ', 'x and y and z', 'Émile 张三 and Zoë',
    'http://example.org/a b', 'http://example.org/%7Ea', 'http://example.org/%E0%A4%A', 'https://x.org/?q=1&r=2#f',
  ];
  const fields = ['title', 'note', 'pages', 'year', 'publisher', 'location', 'address', 'institution', 'url', 'doi', 'file', 'eprint'];
  for (const field of fields) {
    for (const text of texts) assert.deepEqual(r.parseValue(text, field), grammar(text, field), `${field}: ${JSON.stringify(text)}`);
  }
});
