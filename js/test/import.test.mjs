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

// A child entry gets the fields it lacks from the entry its crossref names,
// the key compared without case, the container's title from a proceedings'
// or book's title, wherever the parent stands and however the file is read.
test('crossref children inherit from their parent, however the file is read', async () => {
  const { js } = load();
  const parent = '@Proceedings{Lucarella:1985:PFE, editor = {Dario Lucarella}, title = {Proceedings of the First European Conference}, publisher = {Addison-Wesley}, address = {Reading, MA}, year = 1985}';
  const before = '@InProceedings{before, author = {Jane Doe}, title = {Before its parent}, pages = {1--9}, crossref = {lucarella:1985:pfe}}';
  const after = '@InProceedings{after, author = {John Roe}, title = {After its parent}, booktitle = {Own booktitle}, year = 1986, crossref = {LUCARELLA:1985:PFE}}';
  const bookParent = '@Book{whole, author = {Ann Writer}, title = {The Whole Book}, publisher = {P}, year = 2001}';
  const chapter = '@InCollection{part, author = {Bo Part}, title = {A Part}, crossref = {Whole}}';
  // A field citation.js cannot read makes it read entry by entry; an
  // unclosed entry makes the whole file unreadable at once.
  const cases = [
    ['read at once', []],
    ['read entry by entry', ['@Book{odd, title = {Odd}, note = {costs $5}}']],
    ['read in pieces', ['@Book{broken, title = {Unclosed, year = 2000']],
  ];
  for (const [how, extra] of cases) {
    const text = [before, ...extra, parent, after, chapter, bookParent].join('\n\n');
    const records = plain(await js.importItems(text, ''));
    const byKey = new Map(records.filter((r) => r.id).map((r) => [r.id, r]));
    const b = byKey.get('before');
    assert.equal(b.container, 'Proceedings of the First European Conference', how);
    assert.equal(b.distr, 'Addison-Wesley', how);
    assert.equal(b.place, 'Reading, MA', how);
    assert.equal(b.date, '1985', how);
    assert.deepEqual(b.au1, ['Dario Lucarella'], how);
    assert.equal(b.title, 'Before its parent', how);
    const a = byKey.get('after');
    assert.equal(a.container, 'Own booktitle', how);
    assert.equal(a.date, '1986', how);
    assert.equal(a.distr, 'Addison-Wesley', how);
    assert.equal(byKey.get('part').container, 'The Whole Book', how);
    assert.equal(byKey.get('part').distr, 'P', how);
    // The parent stays an item of its own.
    assert.equal(byKey.get('Lucarella:1985:PFE').title, 'Proceedings of the First European Conference', how);
  }
});

test("a crossref child's own year or date is not overridden by its parent's", async () => {
  const { js } = load();
  const text = [
    '@MvBook{set, title = {Corpus}, date = {1988/2009}, publisher = {EQ}}',
    '@Book{vol2, title = {Volume 2}, year = {1989}, crossref = {set}}',
    '@Book{vol3, title = {Volume 3}, date = {1992-05}, crossref = {set}}',
    '@Book{vol4, title = {Volume 4}, crossref = {set}}',
  ].join('\n');
  const dates = Object.fromEntries(plain(await js.importItems(text, '')).map((r) => [r.id, [r.date, r.distr]]));
  assert.deepEqual(dates.vol2, ['1989', 'EQ']);
  assert.deepEqual(dates.vol3, ['1992-05', 'EQ']);
  assert.equal(dates.vol4[0].slice(0, 4), '1988');
});

test('a crossref to a missing entry or to itself changes nothing', async () => {
  const { js } = load();
  const text = '@Article{lone, title = {Lone}, crossref = {nowhere}}\n@Book{self, title = {Self}, crossref = {SELF}}\n@Book{x, title = {X}, crossref = {y}}\n@Book{y, title = {Y}, crossref = {x}}';
  const titles = plain(await js.importItems(text, '')).map((r) => r.title);
  assert.deepEqual(titles, ['Lone', 'Self', 'X', 'Y']);
});

// Names as BibTeX splits them: a suffix only after a comma ("von Last, Jr,
// First"), or in a stored name written as suffixes are ("Jr."), never a
// family name that reads like a degree ("Ma").
test('names keep their parts as BibTeX reads them, in and out', async () => {
  const { js } = load();
  // The file's name, the stored name, the name written back.
  const names = [
    ['W. Ying Ma', 'W. Ying Ma', 'Ma, W. Ying'],
    ['Ma, W. Ying', 'W. Ying Ma', 'Ma, W. Ying'],
    ['{Van Wyde}, C. T.', 'Van Wyde, C. T.', 'Van Wyde, C. T.'],
    ['De la Fontaine, Jean', 'De la Fontaine, Jean', 'De la Fontaine, Jean'],
    ['Knuth, Jr, Donald E.', 'Knuth, Jr, Donald E.', 'Knuth, Jr, Donald E.'],
    ['Ludwig van Beethoven', 'Ludwig van Beethoven', 'van Beethoven, Ludwig'],
    ['Jo Ms', 'Jo Ms', 'Ms, Jo'],
    ['M. Dr. Who', 'M. Dr. Who', 'Who, M. Dr.'],
  ];
  const text = names.map(([name], i) => `@Book{n${i}, title = {T${i}}, author = {${name}}}`).join('\n');
  const records = plain(await js.importItems(text, ''));
  assert.deepEqual(records.map((r) => r.au0[0]), names.map(([, stored]) => stored));
  const written = (bib) => [...bib.matchAll(/author = \{(.*)\}/g)].map((m) => m[1]);
  assert.deepEqual(written(await js.exportItems(records, 'bibtex')), names.map(([, , back]) => back));
  // Names typed in the library, and those stored by earlier versions.
  const stored = [
    ['Martin Luther King Jr.', 'King, Jr., Martin Luther'],
    ['Knuth, Donald E., Jr', 'Knuth, Jr, Donald E.'],
    ['Ying Ma', 'Ma, Ying'],
    ['Gabriel García Márquez', 'Márquez, Gabriel García'],
    ['García Márquez, Gabriel', 'García Márquez, Gabriel'],
  ];
  const typed = stored.map(([name], i) => ({ id: `s${i}`, doctype: 'bk', title: `S${i}`, au0: [name] }));
  assert.deepEqual(written(await js.exportItems(typed, 'bibtex')), stored.map(([, back]) => back));
});

// The file's own cite key is kept as the item's fixed key, the line of
// "extra" that the cite-key operations read first.
test("a BibTeX entry's cite key becomes the item's fixed key", async () => {
  const { js } = load();
  const text = '@Book{knuth84, title = {The TeXbook}, note = {A note}}\n@Book{Plain:1, title = {Plain}}';
  const records = plain(await js.importItems(text, ''));
  assert.deepEqual(records.map((r) => r.extra), ['A note\nCiteKey: knuth84', 'CiteKey: Plain:1']);
  // RIS and CSL JSON keys are not the user's: no fixed key from them.
  const ris = plain(await js.importItems('TY  - JOUR\nID  - r1\nTI  - From RIS\nER  - \n', ''));
  assert.equal(ris[0].extra, undefined);
});
