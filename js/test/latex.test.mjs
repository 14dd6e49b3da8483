// LaTeX in imported BibTeX becomes the text a reader sees; the same table of
// cases runs through LvJSRuntime in the citation tests.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { fixtures, loadBundle, plain } from './harness.mjs';

const TABLE = path.join(fixtures, 'latex-titles.bib');

function expectations(text) {
  const decode = (s) => s.replace(/\\u([0-9a-fA-F]{4})/g, (_, hex) => String.fromCharCode(parseInt(hex, 16)));
  return [...text.matchAll(/^% (.*)\n@\w+\{([^,]+),/gm)].map(([, title, key]) => [key, decode(title)]);
}

test('LaTeX snippets become the title a reader sees', async () => {
  const js = loadBundle();
  const text = fs.readFileSync(TABLE, 'utf8');
  const cases = expectations(text);
  assert.ok(cases.length >= 30);
  const records = plain(await js.importItems(text, ''));
  const byKey = new Map(records.map((r) => [r.id, r]));
  for (const [key, title] of cases) {
    assert.ok(byKey.has(key), `${key} was imported`);
    assert.equal(byKey.get(key).title, title, key);
  }
});

test('names and other fields are read the same way', async () => {
  const js = loadBundle();
  const [record] = plain(
    await js.importItems(String.raw`@book{k, title = {T}, author = {Kn{\"u}th, Donald\ E. and {\AA}str{\"o}m, Karl}, publisher = {\acro{AMS} Press}, year = 1984}`, ''),
  );
  assert.deepEqual(record.au0, ['Donald E. Knüth', 'Karl Åström']);
  assert.equal(record.distr, 'AMS Press');
});

test('a file read entry by entry after a broken one keeps its LaTeX readings', async () => {
  const js = loadBundle();
  const text = ['@article{good, title = {\\booktitle{The {\\TeX}book}\\slash More}}', '@article{broken, title = {Unclosed, year = 2000', ''].join('\n');
  const records = plain(await js.importItems(text, ''));
  assert.equal(records.find((r) => r.id === 'good').title, 'The TeXbook/More');
});
