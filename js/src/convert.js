// Bibliography files: export of item records and import into item records,
// through citation.js for the reading and writing of each format.
import { plugins } from '@citation-js/core';
import '@citation-js/plugin-bibtex';
import { withControlSpaces, withNameWordsApart } from './latex.js';
import { readBibEntries, UNREAD_FIELDS } from './bibfile.js';
import '@citation-js/plugin-ris';
import '@citation-js/plugin-csl';
import { docTypeFromBibLatex, docTypeFromRis, isDocType, typeRow } from './docTypes.js';
import { docTypeOf, itemFromCsl, withFixedKey } from './items.js';
import { toCslItems } from './cite.js';

// Files written by earlier versions named the exact document type in a field
// of their own; it is still read, but no longer written: an exported file
// holds only what its format defines.
const TYPE_FIELD = 'lvtype';
const RIS_TYPE_TAG = 'C8';
const RIS_TYPE_PREFIX = 'lvtype:';

export const EXPORT_FORMATS = ['bibtex', 'biblatex', 'csl', 'ris'];

// citation.js's ASCII mode drops every character it has no LaTeX command for
// (CJK text among them), so files are written as UTF-8 and only LaTeX's
// special characters are escaped here.
plugins.config.get('@bibtex').format.asciiOnly = false;
// The entry's label is the user's cite key (bibLabel), never one citation.js
// makes up for keys with ":" or "-".
plugins.config.get('@bibtex').format.checkLabel = false;
const LATEX_SPECIAL = /[\\{}&%$#_~^]/g;
const LATEX_ESCAPE = { '\\': '\\textbackslash{}', '~': '\\textasciitilde{}', '^': '\\textasciicircum{}' };
const VERBATIM = new Set(['id', 'citation-key', 'type']);
// URLs and DOIs are written verbatim; a lone brace would end the field.
const LINKS = new Set(['URL', 'DOI']);
// What would end a label or the entry: the rest of a cite key stays.
const LABEL_BREAKING = /[\s,{}"#%]/g;

function latexEscape(value) {
  return value.replace(LATEX_SPECIAL, (c) => LATEX_ESCAPE[c] || `\\${c}`);
}

function linkEscape(value) {
  return String(value).replace(/[{}]/g, (c) => (c === '{' ? '%7B' : '%7D'));
}

function bibLabel(csl) {
  return String(csl['citation-key'] || csl.id).replace(LABEL_BREAKING, '_');
}

function escapeForBib(csl) {
  const out = {};
  for (const [key, value] of Object.entries(csl)) {
    if (VERBATIM.has(key)) out[key] = value;
    else if (LINKS.has(key)) out[key] = linkEscape(value);
    else if (typeof value === 'string') out[key] = latexEscape(value);
    else if (Array.isArray(value) && value.every((n) => n && typeof n === 'object' && !Array.isArray(n))) {
      out[key] = value.map((name) => Object.fromEntries(Object.entries(name).map(([k, v]) => [k, typeof v === 'string' ? latexEscape(v) : v])));
    } else out[key] = value;
  }
  return out;
}

// citation.js's RIS names have no place for particles: keep them with the
// family name, where a reader of "van Beethoven, Ludwig" finds them again.
function risNames(csl) {
  const out = Object.assign({}, csl);
  for (const [key, value] of Object.entries(csl)) {
    if (!Array.isArray(value) || !value.every((n) => n && typeof n === 'object' && !Array.isArray(n))) continue;
    out[key] = value.map((name) => {
      if (name.literal || !name['non-dropping-particle']) return name;
      const copy = Object.assign({}, name, { family: `${name['non-dropping-particle']} ${name.family || ''}`.trim() });
      delete copy['non-dropping-particle'];
      return copy;
    });
  }
  return out;
}

function bibEntry(entry) {
  const fields = Object.entries(entry.properties).map(([field, value]) => `\t${field} = {${value}},`);
  return `@${entry.type}{${entry.label},\n${fields.join('\n')}\n}\n`;
}

// Labels in the order of the items; a label taken by an earlier item gets the
// first free letter suffix ("a", "b", ...): a file with one label twice gives a
// reader only the first of those entries.
function uniqueLabels(cslItems) {
  const wanted = cslItems.map(bibLabel);
  const taken = new Set(wanted);
  const given = new Set();
  return wanted.map((label) => {
    if (!given.has(label)) {
      given.add(label);
      return label;
    }
    for (let n = 1; ; n++) {
      let suffix = '';
      for (let k = n; k > 0; k = Math.floor((k - 1) / 26)) suffix = String.fromCharCode(97 + ((k - 1) % 26)) + suffix;
      const candidate = label + suffix;
      if (!taken.has(candidate) && !given.has(candidate)) {
        given.add(candidate);
        return candidate;
      }
    }
  });
}

// The thesis kinds BibTeX has entry types for; BibLaTeX names them in its
// type field ("mathesis").
const MASTERS_THESIS = /^(?:mathesis|master'?s(?: thesis)?|diploma(?: thesis)?)$/i;
const PHD_THESIS = /^(?:phdthesis|ph\.?d\.?(?: thesis)?|doctoral thesis)$/i;

function bibtexType(row, csl, properties) {
  if (row.code !== 'ts') return row.bibtex;
  const genre = String(csl.genre || '').trim();
  const masters = MASTERS_THESIS.test(genre);
  // The entry type says it; a type field would print "mathesis".
  if (masters || PHD_THESIS.test(genre)) delete properties.type;
  return masters ? 'mastersthesis' : 'phdthesis';
}

// citation.js's BibTeX mapping has no keywords or abstract; BibTeX styles
// and readers know both fields.
function withBibtexExtras(properties, escaped) {
  if (escaped.keyword && properties.keywords === undefined) properties.keywords = escaped.keyword;
  if (escaped.abstract && properties.abstract === undefined) properties.abstract = escaped.abstract;
}

function exportBib(records, cslItems, dialect) {
  const escaped = cslItems.map(escapeForBib);
  const entries = plugins.output.format(dialect, escaped, { format: 'object' });
  const labels = uniqueLabels(cslItems);
  return entries
    .map((entry, i) => {
      const row = typeRow(docTypeOf(records[i]));
      if (dialect === 'biblatex') {
        const [type, subtype] = row.biblatex;
        entry.type = type;
        if (subtype) entry.properties.entrysubtype = subtype;
      } else {
        entry.type = bibtexType(row, cslItems[i], entry.properties);
        withBibtexExtras(entry.properties, escaped[i]);
      }
      entry.label = labels[i];
      return bibEntry(entry);
    })
    .join('\n');
}

// citation.js writes authors only for the RIS types whose specification
// names an author tag; the others keep theirs under AU.
function risName(name) {
  if (name.literal) return name.literal;
  return [name.family, name.given, name.suffix].filter(Boolean).join(', ');
}

function exportRis(records, cslItems) {
  const prepared = cslItems.map(risNames);
  const entries = plugins.output.format('ris', prepared, { format: 'object' });
  return entries
    .map((entry, i) => {
      const row = typeRow(docTypeOf(records[i]));
      const authors = prepared[i].author || [];
      if (authors.length && !entry.AU && !entry.A1) entry.AU = authors.map(risName);
      const parts = prepared[i].issued && prepared[i].issued['date-parts'] && prepared[i].issued['date-parts'][0];
      if (parts && parts.length > 1 && !entry.DA) entry.DA = `${parts[0]}/${parts[1] || ''}/${parts[2] || ''}/`;
      const lines = [`TY  - ${row.ris}`];
      for (const tag of Object.keys(entry)) {
        if (tag === 'TY') continue;
        for (const value of [].concat(entry[tag])) {
          lines.push(`${tag}  - ${String(value).replace(/\r?\n/g, ' ')}`);
        }
      }
      lines.push('ER  - ');
      return lines.join('\n');
    })
    .join('\n\n') + '\n';
}

function exportCsl(cslItems) {
  return JSON.stringify(cslItems, null, 2);
}

export function exportItems(records, format) {
  const list = Array.isArray(records) ? records.filter((r) => r && typeof r === 'object') : [];
  const name = String(format);
  if (!EXPORT_FORMATS.includes(name)) throw new Error(`Unknown export format "${name}"`);
  const cslItems = toCslItems(list);
  if (name === 'csl') return exportCsl(cslItems);
  if (!list.length) return '';
  if (name === 'ris') return exportRis(list, cslItems);
  return exportBib(list, cslItems, name);
}

// --- import -------------------------------------------------------------

// Every entry of a file ends up as a record; one that cannot be read becomes
// a record without title that says why, so that nothing is lost unnoticed.
function failed(label, error) {
  const reason = error && error.message ? error.message : String(error);
  const message = `${label}: ${reason.split('\n')[0]}`;
  if (globalThis.console) console.warn(`[Import] ${message}`);
  return { __importError: message };
}

function detectFormat(text) {
  const body = text.replace(/^\uFEFF/, '').trim();
  if (!body) return 'empty';
  if (body[0] === '[' || body[0] === '{') return 'csl';
  if (/^TY {2}- /m.test(body)) return 'ris';
  if (/@\s*[A-Za-z]+\s*[{(]/.test(body)) return 'bib';
  return 'unknown';
}

function importCsl(text) {
  let data;
  try {
    data = JSON.parse(text.replace(/^\uFEFF/, ''));
  } catch (e) {
    throw new Error(`Not a valid CSL JSON file: ${e.message}`);
  }
  const list = Array.isArray(data) ? data : [data];
  return list.map((entry, i) => {
    if (!entry || typeof entry !== 'object' || Array.isArray(entry)) return failed(`entry ${i + 1}`, 'not a CSL object');
    try {
      const [csl] = plugins.input.data(entry, '@csl/object');
      const hint = entry.custom && entry.custom[TYPE_FIELD];
      return itemFromCsl(csl || entry, typeof hint === 'string' ? hint : undefined);
    } catch (e) {
      return failed(entry.id || `entry ${i + 1}`, e);
    }
  });
}

// Splits a BibTeX file into @string definitions and entry chunks, for reading
// entry by entry when the whole file does not parse.
function bibChunks(text) {
  const starts = [];
  const re = /^[ \t]*@/gm;
  let m;
  while ((m = re.exec(text))) starts.push(m.index);
  const chunks = starts.map((s, i) => text.slice(s, i + 1 < starts.length ? starts[i + 1] : text.length));
  const strings = chunks.filter((c) => /^\s*@\s*string\s*[{(]/i.test(c)).join('\n');
  const entries = chunks.filter((c) => !/^\s*@\s*(string|preamble|comment)\s*[{(]/i.test(c));
  return { strings, entries };
}

// BibLaTeX's own way to tell magazine and newspaper articles apart.
const ARTICLE_SUBTYPES = { magazine: 'mgza', newspaper: 'npa' };

function bibRecord(entry, csl) {
  const props = entry.properties || {};
  const hint = typeof props[TYPE_FIELD] === 'string' ? props[TYPE_FIELD].trim() : undefined;
  const subtype = entry.type === 'article' && typeof props.entrysubtype === 'string' ? ARTICLE_SUBTYPES[props.entrysubtype.trim()] : undefined;
  const item = itemFromCsl(csl, hint || subtype || docTypeFromBibLatex(entry.type));
  if (subtype && !hint && item.genre === props.entrysubtype.trim()) delete item.genre;
  if (!item.id && entry.label) item.id = entry.label;
  // The file's key is what the user's documents cite: it stays the item's
  // key, fixed, whatever its fields become.
  if (entry.label) item.extra = withFixedKey(item.extra, entry.label);
  return item;
}

// BibLaTeX's date is ISO 8601 (or EDTF); a date field of another form
// ("15/05/84") would be read as a wrong year, where the entry's year field,
// when it has one, is the right one.
const BIBLATEX_DATE = /^\s*(?:[-+]?\d{4}|\.\.|\/)/;

function withReadableDate(entry) {
  const props = entry.properties || {};
  if (typeof props.date !== 'string' || BIBLATEX_DATE.test(props.date) || props.year === undefined) return entry;
  const properties = Object.assign({}, props);
  delete properties.date;
  return Object.assign({}, entry, { properties });
}

const NAME_FIELDS = new Set([
  'author', 'editor', 'translator', 'bookauthor', 'editora', 'editorb', 'editorc', 'annotator', 'commentator',
  'introduction', 'foreword', 'afterword', 'holder',
]);

// Entries without the fields that no item field comes from, and with their
// lists of names split where BibTeX splits them.
function withoutUnreadFields(entry) {
  const props = entry.properties || {};
  let changed = false;
  for (const field in props) if (UNREAD_FIELDS.has(field) || (NAME_FIELDS.has(field) && withNameWordsApart(props[field]) !== props[field])) changed = true;
  if (!changed) return entry;
  const properties = {};
  for (const field in props) {
    if (UNREAD_FIELDS.has(field)) continue;
    properties[field] = NAME_FIELDS.has(field) ? withNameWordsApart(props[field]) : props[field];
  }
  return Object.assign({}, entry, { properties });
}

// Fields a child never takes from its parent: the parent's own keys, sets
// and sorting, and the reference itself.
const NOT_INHERITED = new Set([
  'crossref', 'xref', 'ids', 'entryset', 'entrysubtype', 'execute', 'label', 'options', 'presort', 'related',
  'relatedoptions', 'relatedstring', 'relatedtype', 'shorthand', 'shorthandintro', 'sortkey', TYPE_FIELD,
]);
const DATE_FIELDS = new Set(['date', 'year', 'month', 'day']);
// Parents whose title is the container's title of their children.
const CONTAINER_PARENTS = new Set(['proceedings', 'book', 'collection', 'reference', 'mvproceedings', 'mvbook', 'mvcollection', 'mvreference']);

// BibTeX's cross-references: a child entry takes every field it lacks from
// the entry its crossref names, the key compared without case, and the
// title of a proceedings or book as its booktitle. Done on the entries as
// read, so that it holds however the file was parsed (at once, entry by
// entry, in pieces) and wherever the parent stands.
function withCrossrefs(entries) {
  const byKey = new Map();
  for (const entry of entries) {
    const key = String(entry.label || '').toLowerCase();
    if (key && !byKey.has(key)) byKey.set(key, entry);
  }
  const resolved = new Map();
  const resolve = (entry, seen) => {
    if (resolved.has(entry)) return resolved.get(entry);
    const props = entry.properties || {};
    const ref = typeof props.crossref === 'string' ? props.crossref.trim().toLowerCase() : '';
    const parent = ref ? byKey.get(ref) : undefined;
    let out = entry;
    if (parent && parent !== entry && !seen.has(parent)) {
      seen.add(entry);
      const inherited = resolve(parent, seen).properties || {};
      const properties = {};
      // A date is one field or two: a child's own year is not overridden by
      // its parent's date, nor its own date by its parent's year.
      const dated = props.date !== undefined || props.year !== undefined;
      for (const field in inherited) if (!NOT_INHERITED.has(field) && !(dated && DATE_FIELDS.has(field))) properties[field] = inherited[field];
      if (inherited.title !== undefined && inherited.booktitle === undefined && CONTAINER_PARENTS.has(parent.type)) properties.booktitle = inherited.title;
      Object.assign(properties, props);
      delete properties.crossref;
      out = Object.assign({}, entry, { properties });
    }
    resolved.set(entry, out);
    return out;
  };
  return entries.map((entry) => (entry.properties && entry.properties.crossref !== undefined ? resolve(entry, new Set()) : entry));
}

function entriesToRecords(read) {
  const entries = withCrossrefs(read).map(withReadableDate);
  const toRead = entries.map(withoutUnreadFields);
  try {
    const cslList = plugins.input.data(toRead, '@biblatex/entries+list');
    if (cslList.length === entries.length) return cslList.map((csl, i) => bibRecord(entries[i], csl));
  } catch (e) {
    // fall through to one entry at a time
  }
  return toRead.map((entry) => {
    try {
      const [csl] = plugins.input.data(entry, '@biblatex/entry+object');
      return bibRecord(entry, csl);
    } catch (e) {
      return withoutBadFields(entry, e);
    }
  });
}

// A field whose LaTeX citation.js cannot read (a starred command, say) should
// not cost the whole entry: drop such fields and say so.
function withoutBadFields(entry, error) {
  const bad = Object.keys(entry.properties || {}).filter((field) => {
    try {
      plugins.input.data({ type: entry.type, label: entry.label, properties: { [field]: entry.properties[field] } }, '@biblatex/entry+object');
      return false;
    } catch (e) {
      return true;
    }
  });
  if (!bad.length) return failed(entry.label || entry.type, error);
  const properties = Object.assign({}, entry.properties);
  for (const field of bad) delete properties[field];
  try {
    const [csl] = plugins.input.data(Object.assign({}, entry, { properties }), '@biblatex/entry+object');
    if (globalThis.console) console.warn(`[Import] ${entry.label}: fields left out: ${bad.join(', ')}`);
    return bibRecord(entry, csl);
  } catch (e) {
    return failed(entry.label || entry.type, e);
  }
}

function importBib(file) {
  const text = withControlSpaces(file);
  let entries;
  try {
    entries = readBibEntries(text) || plugins.input.data(text, '@biblatex/text');
  } catch (e) {
    const { strings, entries: chunks } = bibChunks(text);
    const records = [];
    const good = [];
    for (const chunk of chunks) {
      try {
        good.push(...plugins.input.data(`${strings}\n${chunk}`, '@biblatex/text'));
      } catch (err) {
        const label = /@\s*\w+\s*[{(]\s*([^,\s]*)/.exec(chunk);
        records.push(failed(label ? label[1] : chunk.slice(0, 40), err));
      }
    }
    return entriesToRecords(good).concat(records);
  }
  return entriesToRecords(entries);
}

function risRecords(text) {
  return text
    .replace(/\r\n?/g, '\n')
    .split(/^(?=TY {2}- )/m)
    .filter((chunk) => /^TY {2}- /.test(chunk));
}

function risAuthor(text) {
  const [family, given, suffix] = text.split(/, ?/);
  if (given === undefined) return { literal: family };
  return Object.assign({ family, given }, suffix ? { suffix } : {});
}

function importRis(text) {
  return risRecords(text).map((chunk, i) => {
    const tyMatch = /^TY {2}- *(\S*)/.exec(chunk);
    const hint = new RegExp(`^${RIS_TYPE_TAG}  - ${RIS_TYPE_PREFIX}(\\S+)`, 'm').exec(chunk);
    try {
      const list = plugins.input.chain(chunk.endsWith('\n') ? chunk : `${chunk}\n`, { forceType: '@ris/file', generateGraph: false });
      if (!list.length) return failed(`record ${i + 1}`, 'empty record');
      const type = hint && isDocType(hint[1]) ? hint[1] : docTypeFromRis(tyMatch ? tyMatch[1] : '');
      const csl = list[0];
      const da = /^DA {2}- *(\d{3,4})\/(\d{0,2})\/?(\d{0,2})/m.exec(chunk);
      const issued = csl.issued && csl.issued['date-parts'] && csl.issued['date-parts'][0];
      if (da && da[2] && (!issued || issued.length < 2)) {
        csl.issued = { 'date-parts': [[+da[1], +da[2]].concat(da[3] ? [+da[3]] : [])] };
      }
      if (!csl.author) {
        const names = [...chunk.matchAll(/^(?:AU|A1) {2}- *(.+)$/gm)].map((m) => m[1].trim()).filter(Boolean);
        if (names.length) csl.author = names.map(risAuthor);
      }
      return itemFromCsl(csl, type);
    } catch (e) {
      return failed(`record ${i + 1}`, e);
    }
  });
}

function readFile(body) {
  switch (detectFormat(body)) {
    case 'empty':
      return [];
    case 'csl':
      return importCsl(body);
    case 'ris':
      return importRis(body);
    case 'bib':
      return importBib(body);
    default:
      throw new Error('The file is not BibTeX, BibLaTeX, RIS or CSL JSON');
  }
}

export function importItems(text) {
  const body = typeof text === 'string' ? text : String(text === undefined || text === null ? '' : text);
  const records = readFile(body);
  for (const record of records) {
    if (!record.title && !record.__importError && globalThis.console) {
      console.warn(`[Import] ${record.id || 'an entry'}: no title, left out`);
    }
  }
  return records;
}
