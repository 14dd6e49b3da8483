// Citations and bibliographies with citeproc.
import CSL from 'citeproc';
import { installFormats } from './markdown.js';
import { formatPrefix, hostLocale, readLocale, readStyle } from './host.js';
import { docTypeOf, itemToCsl } from './items.js';
import { yearOf } from './dates.js';
import { nameToCsl } from './names.js';
import { rtfDocument, rtfParagraphs } from './rtf.js';

installFormats(CSL);

export const FORMATS = ['text', 'html', 'latex', 'rtf', 'markdown', 'markdownInline'];
const ALL_TYPES = '_all_';

const DEFAULT_LANG = 'en-US';

// A language tag citeproc and Intl both accept ("en_US" is taken as "en-US"),
// or the empty text: "C" or "german" would make citeproc throw.
function languageTag(value) {
  const tag = typeof value === 'string' ? value.trim().replace(/_/g, '-') : '';
  if (!/^[A-Za-z]{2,3}(-[A-Za-z0-9]{1,8})*$/.test(tag)) return '';
  try {
    if (typeof Intl !== 'undefined') Intl.getCanonicalLocales(tag);
  } catch (e) {
    return '';
  }
  return tag;
}

// "_" and the empty text both mean the user's own language.
export function resolveLang(lang) {
  return languageTag(lang) || languageTag(hostLocale()) || DEFAULT_LANG;
}

// Most regional variants have no locale file of their own (en-AU, fr-BE):
// they get their language's main locale, and a language without any gets
// American English.
function retrieveLocale(lang) {
  const base = CSL.LANG_BASES[String(lang).split(/[-_]/)[0]];
  const candidates = [lang, base && base.replace('_', '-'), DEFAULT_LANG];
  for (const candidate of candidates) {
    const xml = candidate && readLocale(candidate);
    if (xml) return xml;
  }
  return undefined;
}

// One engine per call: citeproc keeps item data in its registry, and a reused
// engine could answer with an earlier call's record of the same id.
export function makeEngine(styleId, lang, items, format) {
  const xml = readStyle(styleId);
  if (!xml) throw new Error(`Citation style "${styleId}" is not available`);
  const byId = new Map(items.map((item) => [String(item.id), item]));
  const sys = {
    retrieveLocale,
    retrieveItem: (id) => byId.get(String(id)),
  };
  // For \bibitem in the LaTeX format.
  sys.bibKey = (id) => {
    const item = byId.get(String(id));
    return (item && item['citation-key']) || id;
  };
  const engine = new CSL.Engine(sys, xml, resolveLang(lang));
  engine.setOutputFormat(format);
  return engine;
}

// Ids must be unique for citeproc; a repeated cite key gets a suffix that no
// other item's key has.
export function toCslItems(records) {
  const items = records.map((record, index) => itemToCsl(record, index));
  const used = new Set(items.map((csl) => csl.id));
  const seen = new Set();
  for (const csl of items) {
    if (seen.has(csl.id)) {
      let n = 2;
      while (used.has(`${csl.id}-${n}`)) n += 1;
      csl.id = `${csl.id}-${n}`;
      used.add(csl.id);
    }
    seen.add(csl.id);
  }
  return items;
}

export function bibliography(engine, ids) {
  engine.updateItems(ids);
  const result = engine.makeBibliography();
  if (!result) return { meta: null, entries: [], ids: [] };
  const [meta, entries] = result;
  return { meta, entries, ids: (meta.entry_ids || []).map((list) => list[0]) };
}

function joinBibliography({ meta, entries }) {
  if (!meta) return '';
  return meta.bibstart + entries.join('') + meta.bibend;
}

// Which style serves a document type: its own entry, else the all-types one,
// else the rule's first style.
export function styleFor(styles, docType) {
  const own = styles.find((s) => s.dt === docType);
  if (own) return own.sid;
  const all = styles.find((s) => s.dt === ALL_TYPES);
  return all ? all.sid : styles[0].sid;
}

function ruleStyles(rule) {
  const list = rule && Array.isArray(rule.styles) ? rule.styles : [];
  return list
    .map((s) => ({ dt: String((s && s.dt) || ALL_TYPES), sid: String((s && s.sid) || '') }))
    .filter((s) => s.sid);
}

// Items grouped by the style that serves them, groups in the order of the
// rule's style entries.
function groupByStyle(records, cslItems, styles) {
  const groups = new Map();
  for (const s of styles) if (!groups.has(s.sid)) groups.set(s.sid, []);
  records.forEach((record, i) => groups.get(styleFor(styles, docTypeOf(record))).push(cslItems[i]));
  return [...groups].filter(([, items]) => items.length);
}

// The Markdown prefix rule is a small pattern: "\[" and "\]" are brackets,
// "[Citation]" is the item's citation, a few field markers are understood,
// and a rule with markers we cannot read falls back to the cite key.
const MARKERS = {
  citation: (ctx) => ctx.citation,
  auth: (ctx) => ctx.firstFamily,
  year: (ctx) => ctx.year,
  title: (ctx) => ctx.title,
  citekey: (ctx) => ctx.citeKey,
};

export function expandPrefixRule(rule, ctx) {
  let unknown = false;
  const out = String(rule).replace(/\\([[\]])|\[([^\]]*)\]/g, (match, escaped, marker) => {
    if (escaped) return escaped;
    const fn = MARKERS[marker.toLowerCase()];
    if (!fn) {
      unknown = true;
      return '';
    }
    return fn(ctx) || '';
  });
  if (!unknown) return out;
  // Markers from the cite-key pattern language: the span they cover is the
  // item's cite key, which the host made from that same pattern.
  const marked = String(rule).replace(/\\([[\]])|\[([^\]]*)\]/g, (m, escaped) => (escaped ? escaped : '\u0000'));
  const first = marked.indexOf('\u0000');
  const last = marked.lastIndexOf('\u0000');
  return marked.slice(0, first) + ctx.citeKey + marked.slice(last + 1);
}

// The label part of a rule (up to its last escaped closing bracket).
function inlineRule(rule) {
  const text = String(rule);
  const end = text.lastIndexOf('\\]');
  return end >= 0 ? text.slice(0, end + 2) : text.trim();
}

function markdownContext(engine, csl) {
  const first = ['author', 'editor', 'translator'].map((r) => csl[r] && csl[r][0]).find(Boolean);
  const issued = csl.issued && csl.issued['date-parts'] && csl.issued['date-parts'][0];
  return {
    citation: engine.makeCitationCluster([{ id: csl.id }]),
    firstFamily: first ? first.family || first.literal || '' : '',
    year: issued ? String(issued[0]) : yearOf(csl.issued && csl.issued.literal),
    title: csl.title || '',
    citeKey: csl['citation-key'] || csl.id,
  };
}

// The prefix of one item: the host formats the rule as a cite-key pattern over
// the item's fields with its citation; without a host, the small reading above.
function itemPrefix(rule, engine, csl, record) {
  const ctx = markdownContext(engine, csl);
  const fields = Object.assign({}, record, { citation: ctx.citation });
  const text = formatPrefix(rule, fields);
  return text !== undefined ? text : expandPrefixRule(rule, ctx);
}

function formatGroup(styleId, lang, format, items, prefixRule, recordOf) {
  const cslFormat = format === 'markdownInline' ? 'markdown' : format;
  const engine = makeEngine(styleId, lang, items, cslFormat);
  const bib = bibliography(engine, items.map((i) => i.id));
  if (format === 'rtf') return bib.entries.length ? [rtfParagraphs(bib.entries)] : [];
  if (format !== 'markdown' && format !== 'markdownInline') return [joinBibliography(bib)];
  const byId = new Map(items.map((i) => [i.id, i]));
  if (format === 'markdownInline') {
    const rule = inlineRule(prefixRule);
    return items.map((csl) => itemPrefix(rule, engine, csl, recordOf.get(csl)));
  }
  return bib.ids.map((id, i) => {
    const csl = byId.get(id);
    return itemPrefix(prefixRule, engine, csl, recordOf.get(csl)) + bib.entries[i].trim();
  });
}

export function citeItems(records, rule, prefixRule) {
  const list = Array.isArray(records) ? records.filter((r) => r && typeof r === 'object') : [];
  const format = rule && FORMATS.includes(rule.format) ? rule.format : 'text';
  const styles = ruleStyles(rule);
  if (!styles.length) throw new Error('The citation style rule names no style');
  if (!list.length) return '';
  const cslItems = toCslItems(list);
  const recordOf = new Map(cslItems.map((csl, i) => [csl, list[i]]));
  const parts = [];
  for (const [styleId, items] of groupByStyle(list, cslItems, styles)) {
    parts.push(...formatGroup(styleId, rule.lang, format, items, prefixRule || '', recordOf));
  }
  if (format === 'markdown') return parts.join('\n\n');
  if (format === 'markdownInline') return parts.join(' ');
  // Several styles still make one RTF document.
  if (format === 'rtf') return parts.length ? rtfDocument(rtfParagraphs(parts)) : '';
  return parts.join('\n');
}

export { nameToCsl };
