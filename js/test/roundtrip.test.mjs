// Export of varied items in each file format and import of the result: the
// titles, authors, years and document types come back, each type as far as
// the format can tell it from the others.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadBundle, plain } from './harness.mjs';
import { makeItems, DOC_TYPES } from './fixtures/items.mjs';

const js = loadBundle();
const items = makeItems(500);
const year = (date) => String(date || '').slice(0, 4);

// The type each format writes for each document type, read from an exported
// file; document types that share one cannot come back apart.
const writtenTypes = {};
async function learnWrittenTypes(format) {
  const probes = DOC_TYPES.map((doctype) => ({ id: doctype, doctype, title: doctype }));
  const file = await js.exportItems(probes, format);
  let written;
  if (format === 'csl') written = JSON.parse(file).map((e) => e.type);
  else if (format === 'ris') written = [...file.matchAll(/^TY {2}- (\S+)/gm)].map((m) => m[1]);
  else written = file.split(/^@/m).slice(1).map((e) => `${/^\w+/.exec(e)[0]}/${(/entrysubtype = \{(\w+)\}/.exec(e) || [])[1] || ''}`);
  writtenTypes[format] = new Map(DOC_TYPES.map((doctype, i) => [doctype, written[i]]));
}
const writtenAs = (format, code) => writtenTypes[format].get(code);
const sharesItsType = (format, code) => DOC_TYPES.filter((other) => writtenAs(format, other) === writtenAs(format, code)).length > 1;

function compare(original, back, format) {
  const losses = [];
  if (back.id !== original.id) losses.push(`id ${JSON.stringify(back.id)}`);
  if (back.title !== original.title) losses.push(`title ${JSON.stringify(back.title)}`);
  if (JSON.stringify(back.au0 || []) !== JSON.stringify(original.au0)) losses.push(`au0 ${JSON.stringify(back.au0)}`);
  if (year(back.date) !== year(original.date)) losses.push(`year ${back.date}`);
  if (back.doctype !== original.doctype && !sharesItsType(format, original.doctype)) losses.push(`type ${back.doctype}`);
  return losses;
}

test('500 items cover all 23 document types', () => {
  assert.deepEqual([...new Set(items.map((i) => i.doctype))].sort(), [...DOC_TYPES].sort());
});

for (const format of ['bibtex', 'biblatex', 'ris', 'csl']) {
  test(`round trip through ${format}`, async () => {
    await learnWrittenTypes(format);
    assert.equal(writtenTypes[format].size, DOC_TYPES.length);
    const file = await js.exportItems(items, format);
    const records = plain(await js.importItems(file, ''));
    assert.equal(records.length, items.length);
    assert.doesNotMatch(file, /lvtype/);
    const failures = [];
    // Types that share the format's type all come back as one of them.
    const sharedBack = new Map();
    records.forEach((record, i) => {
      const losses = compare(items[i], record, format);
      if (sharesItsType(format, items[i].doctype)) {
        const written = writtenAs(format, items[i].doctype);
        if (!sharedBack.has(written)) sharedBack.set(written, record.doctype);
        if (sharedBack.get(written) !== record.doctype) losses.push(`type ${record.doctype}, others written as ${written} gave ${sharedBack.get(written)}`);
      }
      if (losses.length) failures.push(`${items[i].id} (${items[i].doctype}): ${losses.join(', ')}`);
    });
    assert.deepEqual(failures, []);
    // Dates keep their precision.
    records.forEach((record, i) => assert.equal(record.date, items[i].date, items[i].id));
  });
}

test('files written with the exact type in a field of their own still give that type', async () => {
  const bib = '@misc{a,\n  title = {Patent},\n  lvtype = {pt},\n}\n';
  const ris = 'TY  - GEN\nTI  - Hearing\nC8  - lvtype:hear\nER  - \n';
  const csl = JSON.stringify([{ id: 'c', type: 'motion_picture', title: 'Video', custom: { lvtype: 'vd' } }]);
  const types = [];
  for (const file of [bib, ris, csl]) types.push(plain(await js.importItems(file, ''))[0].doctype);
  assert.deepEqual(types, ['pt', 'hear', 'vd']);
});

test('second authors and translators survive the formats that have them', async () => {
  const sample = items.filter((i) => i.au1 || i.au4).slice(0, 40);
  for (const format of ['biblatex', 'csl']) {
    const records = plain(await js.importItems(await js.exportItems(sample, format), ''));
    records.forEach((record, i) => {
      if (sample[i].au1 && ['bk', 'bks', 'cp', 'jour', 'au', 'ts'].includes(sample[i].doctype) && format === 'csl') {
        assert.deepEqual(record.au1, sample[i].au1, `${format} ${sample[i].id} au1`);
      }
      if (sample[i].au4) assert.deepEqual(record.au4, sample[i].au4, `${format} ${sample[i].id} au4`);
    });
  }
});

test('BibTeX keeps cite keys and links that would break its syntax readable', async () => {
  const record = (key, extra = {}) => ({ id: key, __citeKey: key, doctype: 'bk', title: `About ${key}`, date: '1984', ...extra });
  // The cite key, the label it comes back with.
  const keys = [
    ['Knuth:1984', 'Knuth:1984'],
    ['knuth-ct.a/1', 'knuth-ct.a/1'],
    ['Müller_2001', 'Müller_2001'],
    ['two words,{x}"#%', 'two_words__x____'],
  ];
  const links = record('links', { url: 'http://x.org/a}b{c', doi: '10.1000/a{b' });
  for (const format of ['bibtex', 'biblatex']) {
    const records = plain(await js.importItems(await js.exportItems(keys.map(([key]) => record(key)).concat([links]), format), ''));
    assert.deepEqual(records.map((r) => r.id), keys.map(([, label]) => label).concat(['links']), format);
    assert.deepEqual(records.map((r) => r.title), keys.map(([key]) => `About ${key}`).concat(['About links']), format);
    assert.equal(records[keys.length].url, 'http://x.org/a%7Db%7Bc', format);
    assert.equal(records[keys.length].doi, '10.1000/a%7Bb', format);
  }
});

test('BibTeX keeps items that share a cite key, each under its own label', async () => {
  const record = (key, title) => ({ id: key, __citeKey: key, doctype: 'bk', title, date: '1984' });
  // "Knuth1984a" is taken by an item of its own: the second Knuth1984 gets the next letter.
  const items = [record('Knuth1984', 'A'), record('Knuth1984', 'B'), record('Knuth1984a', 'C'), record('Knuth1984', 'D')];
  for (const format of ['bibtex', 'biblatex']) {
    const records = plain(await js.importItems(await js.exportItems(items, format), ''));
    assert.deepEqual(records.map((r) => r.title), ['A', 'B', 'C', 'D'], format);
    assert.deepEqual(records.map((r) => r.id), ['Knuth1984', 'Knuth1984b', 'Knuth1984a', 'Knuth1984c'], format);
  }
});

// A BibTeX file of tricky entries, imported, written as BibTeX and imported
// again, gives the same items: types, every name, keywords, abstract, the
// fixed key from the file.
test('tricky BibTeX entries come back the same through a BibTeX export', async () => {
  const file = String.raw`
@MastersThesis{Lee:2001, author = {W. Ying Ma and {Van Wyde}, C. T.}, title = {A Thesis}, school = {MIT}, year = 2001,
  keywords = {typesetting, fonts}, abstract = {What it is about.}}
@PhdThesis{Doc:2002, author = {Knuth, Jr, Donald E.}, title = {A Dissertation}, school = {Stanford}, year = 2002}
@InProceedings{child:before, author = {Ludwig van Beethoven}, title = {Before}, pages = {1--2}, crossref = {CONF:85}}
@Proceedings{conf:85, editor = {Dario Lucarella}, title = {The Conference}, publisher = {Addison-Wesley}, year = 1985}
@InProceedings{child:after, author = {De la Fontaine, Jean}, title = {After}, crossref = {Conf:85}, note = {A note}}
@Article{Case:Key, author = {Jo Ms}, title = {Differs only in case}, journal = {J}, year = 1999}
@Article{case:key, author = {Jo Ms}, title = {Differs only in case, too}, journal = {J}, year = 1999}
`;
  const fixed = (record) => (/^CiteKey: (.+)$/m.exec(record.extra || '') || [])[1];
  // What the host hands the export: the item's fixed key as its cite key.
  const asStored = (records) => records.map((r) => ({ ...r, __citeKey: fixed(r) }));
  const first = plain(await js.importItems(file, ''));
  const bib = await js.exportItems(asStored(first), 'bibtex');
  const second = plain(await js.importItems(bib, ''));
  const view = (r) => ({ doctype: r.doctype, genre: r.genre, title: r.title, names: [r.au0, r.au1, r.au2, r.au3, r.au4], keywords: r.keywords, abstr: r.abstr, container: r.container, extra: r.extra, key: fixed(r) });
  assert.deepEqual(second.map(view), first.map(view));
  assert.deepEqual(first.map(fixed), ['Lee:2001', 'Doc:2002', 'child:before', 'conf:85', 'child:after', 'Case:Key', 'case:key']);
  assert.equal(first[2].container, 'The Conference');
  assert.deepEqual(first[0].au0, ['W. Ying Ma', 'Van Wyde, C. T.']);
  assert.match(bib, /^@mastersthesis\{Lee:2001,/m);
  assert.match(bib, /^@phdthesis\{Doc:2002,/m);
  assert.match(bib, /keywords = \{typesetting, fonts\}/);
  assert.match(bib, /abstract = \{What it is about\.\}/);
  // The fixed key is the entry's key, not a note.
  assert.doesNotMatch(bib, /CiteKey/);
  assert.match(bib, /note = \{A note\}/);
});
