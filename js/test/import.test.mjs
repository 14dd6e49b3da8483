// Reading bibliography files: every entry ends up imported or reported.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { loadBundle, plain } from './harness.mjs';

const EXAMPLES = process.env.LV_BIBLATEX_EXAMPLES || '/usr/share/texlive/texmf-dist/bibtex/bib/biblatex/biblatex/biblatex-examples.bib';

function load() {
  const logs = [];
  return { js: loadBundle({ logs }), logs };
}

test("biblatex's example database: every entry imported or reported", async () => {
  const text = fs.readFileSync(EXAMPLES, 'utf8');
  const entries = (text.match(/^@(?!string)\w+\s*\{/gim) || []).length;
  const { js, logs } = load();
  const records = plain(await js.importItems(text, ''));
  assert.equal(records.length, entries);
  const reported = logs.filter(([level]) => level === 'warn').map(([, line]) => line);
  const untitled = records.filter((r) => !r.title);
  for (const record of untitled) assert.ok(reported.some((line) => line.includes(record.id)), record.id);
  assert.ok(records.filter((r) => r.title).length >= entries - 2);
  const knuth = records.find((r) => r.id === 'knuth:ct:a');
  assert.equal(knuth.doctype, 'bk');
  assert.deepEqual(knuth.au0, ['Donald E. Knuth']);
  assert.equal(knuth.date, '1984');
});

test('a broken entry is reported and the others are imported', async () => {
  const { js, logs } = load();
  const text = [
    '@article{good1, title = {First}, author = {Doe, Jane}, year = 2001}',
    '@article{broken, title = {Unclosed, author = {X}',
    '@book{good2, title = {Second}, author = {van Beethoven, Ludwig}, date = {1999-04}}',
  ].join('\n');
  const records = plain(await js.importItems(text, ''));
  const titles = records.filter((r) => r.title).map((r) => r.title);
  assert.deepEqual(titles.sort(), ['First', 'Second']);
  assert.ok(records.some((r) => r.__importError && r.__importError.startsWith('broken')));
  assert.ok(logs.some(([level, line]) => level === 'warn' && line.includes('broken')));
  assert.deepEqual(records.find((r) => r.title === 'Second').au0, ['Ludwig van Beethoven']);
});

test('format detection and records', async () => {
  const { js } = load();
  const cases = [
    ['TY  - JOUR\nAU  - Doe, Jane\nTI  - From RIS\nPY  - 2001\nER  - \n', { doctype: 'jour', title: 'From RIS', au0: ['Jane Doe'], date: '2001' }],
    ['[{"type": "book", "title": "From CSL", "author": [{"family": "Doe", "given": "Jane"}], "issued": {"date-parts": [[2002, 3]]}}]', { doctype: 'bk', title: 'From CSL', au0: ['Jane Doe'], date: '2002-03' }],
    ['{"type": "chapter", "title": "One object"}', { doctype: 'bks', title: 'One object' }],
    ['\uFEFF@misc{x, title = {With BOM}}', { doctype: 'doc', title: 'With BOM', id: 'x' }],
  ];
  for (const [text, expected] of cases) {
    const [record] = plain(await js.importItems(text, ''));
    for (const [key, value] of Object.entries(expected)) assert.deepEqual(record[key], value, `${key} of ${text.slice(0, 20)}`);
  }
  assert.deepEqual(plain(await js.importItems('   ', '')), []);
  await assert.rejects(js.importItems('just some words', ''), /not BibTeX, BibLaTeX, RIS or CSL JSON/);
  await assert.rejects(js.importItems('[{"title": ', ''), /Not a valid CSL JSON file/);
});

test('import records use the stored forms: arrays of names, dates, seconds', async () => {
  const { js } = load();
  const csl = JSON.stringify([{ type: 'motion_picture', title: 'Clip', author: [{ literal: '张三' }], dimensions: '1:02:03', keyword: 'a, b,a', issued: { 'date-parts': [[1999, 12, 31]] } }]);
  const [record] = plain(await js.importItems(csl, ''));
  assert.deepEqual(record, { doctype: 'film', title: 'Clip', au0: ['张三'], duration: 3723, keywords: ['a', 'b'], date: '1999-12-31' });
});

test('the bundle loads without require, process or a DOM', () => {
  const { js } = load();
  for (const name of ['citeItems', 'citeForPages', 'exportItems', 'importItems']) assert.equal(typeof js[name], 'function');
  assert.equal(typeof js.require, 'undefined');
});

test("a date field BibLaTeX cannot read gives way to the entry's year", async () => {
  const { js } = load();
  const text = [
    '@book{other, title = {A}, date = {15/05/84}, year = {1975}, month = mar}',
    '@book{iso, title = {B}, date = {1984-05}, year = {1975}}',
    '@book{alone, title = {C}, date = {1984-05-02}}',
  ].join('\n');
  const dates = Object.fromEntries(plain(await js.importItems(text, '')).map((r) => [r.id, r.date]));
  assert.deepEqual(dates, { other: '1975-03', iso: '1984-05', alone: '1984-05-02' });
});
