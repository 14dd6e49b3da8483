// Formatting through citeproc: bibliographies in each output format, the
// Markdown prefix rule, styles per document type, and failures.
import test from 'node:test';
import assert from 'node:assert/strict';
import { loadBundle, plain } from './harness.mjs';

const js = loadBundle();
const PREFIX = '\\[#[Citation]\\]: ';
const items = [
  { id: 'smith2020', __citeKey: 'smith2020', doctype: 'jour', title: 'A study of things', au0: ['John Smith', 'Ludwig van Beethoven'], date: '2020-05-03', container: 'Journal of Stuff', volume: '12', issue: '3', page: '100-120' },
  { id: 'zhang2019', __citeKey: 'zhang2019', doctype: 'bk', title: '中文书名', au0: ['张三'], date: '2019', distr: 'Press', place: 'Beijing' },
  { id: 'doe2001', __citeKey: 'doe2001', doctype: 'film', title: 'A Film_with *stars*', au0: ['Jane Doe'], date: '2001' },
];
const rule = (format, sid = 'apa', lang = '') => ({ format, lang, styles: [{ dt: '_all_', sid }] });

test('APA and Chicago author-date bibliographies in text, HTML and Markdown', async () => {
  const apaText = await js.citeItems(items, rule('text'), PREFIX);
  assert.equal(
    apaText,
    'Doe, J. (2001). A Film_with *stars*.\n' +
      'Smith, J., & van Beethoven, L. (2020). A study of things. Journal of Stuff, 12(3), 100–120.\n' +
      '张三. (2019). 中文书名. Press.\n',
  );
  const chicagoHtml = await js.citeItems(items, rule('html', 'chicago-author-date'), PREFIX);
  assert.match(chicagoHtml, /^<div class="csl-bib-body">/);
  assert.match(chicagoHtml, /<div class="csl-entry">Smith, John, and Ludwig van Beethoven\. 2020\. “A Study of Things\.” <i>Journal of Stuff<\/i> 12 \(3\): 100–120\.<\/div>/);
  const apaMarkdown = await js.citeItems(items, rule('markdown'), PREFIX);
  assert.equal(
    apaMarkdown.split('\n\n')[0],
    '[#(Doe, 2001)]: Doe, J. (2001). *A Film\\_with \\*stars\\**.',
  );
  const chicagoMarkdown = await js.citeItems(items, rule('markdown', 'chicago-author-date'), PREFIX);
  assert.match(chicagoMarkdown, /^\[#\(Doe 2001\)\]: Doe, Jane\. 2001\. \*A Film\\_with \\\*stars\\\*\*\./);
});

test('inline Markdown, LaTeX and RTF', async () => {
  assert.equal(await js.citeItems(items, rule('markdownInline'), PREFIX), '[#(Smith & van Beethoven, 2020)] [#(张三, 2019)] [#(Doe, 2001)]');
  const latex = await js.citeItems(items.slice(0, 1), rule('latex'), PREFIX);
  assert.match(latex, /\\bibitem\{smith2020\}\nSmith, J\., \\& van Beethoven, L\. \(2020\)\. A study of things\. \\emph\{Journal of Stuff\}/);
  const rtf = await js.citeItems(items.slice(1, 2), rule('rtf'), PREFIX);
  assert.match(rtf, /^\{\\rtf1\\ansi\\deff0 /);
  assert.match(rtf, /\\uc0\\u24352\{\}/);
});

test('prefix rule markers', async () => {
  const one = items.slice(0, 1);
  const cases = [
    ['\\[#[auth]:[year]\\]: ', '[#Smith:2020]: '],
    ['\\[#[auth]_[veryshorttitle]_[year]\\]: ', '[#smith2020]: '],
    ['', ''],
  ];
  for (const [prefixRule, expected] of cases) {
    const out = await js.citeItems(one, rule('markdown'), prefixRule);
    assert.ok(out.startsWith(`${expected}Smith, J.`), `${prefixRule} gave ${out}`);
  }
});

test('the host formats prefixes when it offers formatPrefix', async () => {
  const host = loadBundle();
  const seen = [];
  host.citeSupport.formatPrefix = (prefixRule, fields) => {
    seen.push([prefixRule, fields.id, fields.title, fields.citation]);
    return fields.id === 'doe2001' ? undefined : `<${fields.id}>`;
  };
  const out = await host.citeItems(items, rule('markdown'), PREFIX);
  const lines = out.split('\n\n');
  // A host that answers with no text leaves that item to the bundle's own reading.
  assert.ok(lines[0].startsWith('[#(Doe, 2001)]: Doe, J.'), lines[0]);
  assert.ok(lines[1].startsWith('<smith2020>Smith, J.'), lines[1]);
  assert.deepEqual(plain(seen.find((s) => s[1] === 'zhang2019')), [PREFIX, 'zhang2019', '中文书名', '(张三, 2019)']);
  const inline = await host.citeItems(items.slice(0, 1), rule('markdownInline'), PREFIX);
  assert.equal(inline, '<smith2020>');
});

test('a style per document type, the all-types entry for the rest', async () => {
  const mixed = { format: 'text', lang: '', styles: [{ dt: 'film', sid: 'ieee' }, { dt: '_all_', sid: 'apa' }] };
  const out = await js.citeItems(items, mixed, PREFIX);
  // Groups come in the order of the rule's entries.
  assert.match(out, /^\[1\] J\. Doe, A Film_with \*stars\*, \(2001\)\.\n/);
  assert.match(out, /\nSmith, J\., & van Beethoven, L\. \(2020\)/);
});

test('rule language picks the locale', async () => {
  const out = await js.citeItems(items.slice(0, 1), rule('text', 'chicago-author-date', 'de-DE'), PREFIX);
  assert.match(out, /Smith, John, und Ludwig van Beethoven\. 2020\. „A study of things“/);
});

test('user locales and rule languages without a locale file of their own', async () => {
  // The user's locale, the rule's language, the word that joins two authors.
  const cases = [
    ['C', '', 'and'],
    ['', '', 'and'],
    ['en-AU', '_', 'and'],
    ['en_GB', '', 'and'],
    ['fr', '', 'et'],
    ['fr-BE', '', 'et'],
    ['en-US', 'en-CA', 'and'],
    ['en-US', 'nl-BE', 'en'],
    ['en-US', 'es-AR', 'y'],
    ['en-US', 'ar-EG', 'و'],
    ['en-US', 'xx', 'and'],
    ['en-US', 'not a tag', 'and'],
    ['de', 'fr-FR', 'et'],
  ];
  for (const [locale, lang, and] of cases) {
    const local = loadBundle({ locale });
    const out = await local.citeItems(items.slice(0, 1), rule('text', 'chicago-author-date', lang), PREFIX);
    assert.match(out, new RegExp(`^Smith, John, ${and} Ludwig`), `${locale} ${lang}`);
  }
  const pages = plain(await loadBundle({ locale: 'C' }).citeForPages('apa', 1, [items[0]], [{ itemId: 'smith2020' }]));
  assert.equal(pages[0], '{\\rtf1\\ansi\\deff0 (Smith & van Beethoven, 2020)}');
});

test('repeated cite keys keep every item', async () => {
  const records = ['One', 'Two', 'Three'].map((title, i) => ({ id: ['dup', 'dup', 'dup-2'][i], __citeKey: ['dup', 'dup', 'dup-2'][i], doctype: 'bk', title, date: '1990' }));
  assert.equal(await js.citeItems(records, rule('text'), PREFIX), 'One. (1990).\nThree. (1990).\nTwo. (1990).\n');
  const ids = plain(JSON.parse(await js.exportItems(records, 'csl'))).map((csl) => csl.id);
  assert.equal(new Set(ids).size, 3);
});

test('RTF bibliographies are one document with a paragraph per entry', async () => {
  const korean = { id: 'kim2010', __citeKey: 'kim2010', doctype: 'bk', title: '한국어', au0: ['Kim Minsu'], date: '2010' };
  const all = items.concat([korean]);
  const twoStyles = { format: 'rtf', lang: '', styles: [{ dt: 'film', sid: 'ieee' }, { dt: '_all_', sid: 'apa' }] };
  for (const [name, r] of [['one style', rule('rtf')], ['two styles', twoStyles]]) {
    const out = await js.citeItems(all, r, PREFIX);
    assert.match(out, /^\{\\rtf1\\ansi\\deff0 /, name);
    assert.ok(out.endsWith('}'), name);
    assert.equal(out.split('{\\rtf').length, 2, name);
    assert.equal(out.split('\\par\n').length, all.length, name);
    const escapes = [...out.matchAll(/\\u(-?\d+)/g)].map((m) => Number(m[1]));
    assert.ok(escapes.some((n) => n < 0), name);
    assert.ok(escapes.every((n) => n >= -32768 && n <= 32767), name);
  }
});

test('failures reject with a readable message', async () => {
  await assert.rejects(js.citeItems(items, rule('text', 'no-such-style'), PREFIX), /Citation style "no-such-style" is not available/);
  await assert.rejects(js.citeItems(items, { format: 'text', lang: '', styles: [] }, PREFIX), /names no style/);
  assert.equal(await js.citeItems([], rule('text'), PREFIX), '');
  await assert.rejects(js.exportItems(items, 'endnote'), /Unknown export format/);
});

test('citations for Pages: prefix, suffix, locator, suppressed author, missing items', async () => {
  const records = items.map((i) => ({ ...i, id: i.__citeKey }));
  const citations = [
    { itemId: 'smith2020', prefix: 'see ', suffix: ' and elsewhere', pageRange: '12-14', excludeAuthor: false },
    { itemId: 'zhang2019', excludeAuthor: true },
    { itemId: 'gone' },
  ];
  const out = plain(await js.citeForPages('apa', 1, records, citations));
  assert.equal(out.length, 4);
  assert.equal(out[0], '{\\rtf1\\ansi\\deff0 (see Smith & van Beethoven, 2020, pp. 12\\uc0\\u8211{}14 and elsewhere)}');
  assert.equal(out[1], '{\\rtf1\\ansi\\deff0 (2019)}');
  assert.match(out[2], /n\.d\./);
  assert.match(out[3], /^\{\\rtf1\\ansi\\deff0 Smith, J\., & van Beethoven, L\. \(2020\)/);
  assert.equal(plain(await js.citeForPages('apa', 1, records, [])).length, 1);
});

test('citations for Pages: numbering starts at the starting number; footnotes count', async () => {
  const records = items.map((i) => ({ ...i, id: i.__citeKey }));
  const numbered = plain(await js.citeForPages('ieee', 5, records, [{ itemId: 'smith2020' }, { itemId: 'doe2001' }]));
  assert.equal(numbered[0], '{\\rtf1\\ansi\\deff0 [5]}');
  assert.equal(numbered[1], '{\\rtf1\\ansi\\deff0 [6]}');
  assert.match(numbered[2], /^\{\\rtf1\\ansi\\deff0 \[5\]\\tab /);
  assert.doesNotMatch(numbered[2], /\[1\]/);
  // A real item whose id looks like a placeholder's stays in the bibliography.
  const padLike = [{ ...records[0], id: '__lv_pad_0' }];
  const padded = plain(await js.citeForPages('ieee', 3, padLike, [{ itemId: '__lv_pad_0' }]));
  assert.equal(padded[0], '{\\rtf1\\ansi\\deff0 [3]}');
  assert.match(padded[1], /^\{\\rtf1\\ansi\\deff0 \[3\]\\tab .*Smith/);
  const notes = plain(await js.citeForPages('chicago-fullnote-bibliography', 1, records, [{ itemId: 'smith2020', isFootnote: true }, { itemId: 'smith2020', isFootnote: true }]));
  assert.match(notes[0], /John Smith and Ludwig van Beethoven, .*Journal of Stuff/);
  assert.match(notes[1], /^\{\\rtf1\\ansi\\deff0 Smith and van Beethoven[.,]/);
});
