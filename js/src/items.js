// Item records (the library's item documents) to and from CSL JSON.
import { authorKeys, docTypeFromCsl, isDocType, keyForRole, NAME_ROLES, roleOf, typeRow, GENERIC } from './docTypes.js';
import { nameFromCsl, nameToCsl } from './names.js';
import { dateFromCsl, dateToCsl } from './dates.js';

// Text fields that map one to one. Keys used by several types mean the same
// CSL variable in each, so one table serves all 23 types.
const TEXT_FIELDS = [
  ['abstr', 'abstract'],
  ['extra', 'note'],
  ['lang', 'language'],
  ['url', 'URL'],
  ['archive', 'archive'],
  ['archloc', 'archive_location'],
  ['edition', 'edition'],
  ['series', 'collection-title'],
  ['seriesno', 'collection-number'],
  ['volume', 'volume'],
  ['volumecnt', 'number-of-volumes'],
  ['page', 'page'],
  ['pagecnt', 'number-of-pages'],
  ['container', 'container-title'],
  ['jrnl', 'container-title-short'],
  ['place', 'publisher-place'],
  ['distr', 'publisher'],
  ['isbn', 'ISBN'],
  ['issn', 'ISSN'],
  ['doi', 'DOI'],
  ['medium', 'medium'],
  ['size', 'dimensions'],
  ['history', 'references'],
  ['event', 'event-title'],
  ['genre', 'genre'],
  ['section', 'section'],
  ['no', 'number'],
  ['sssn', 'chapter-number'],
  ['issue', 'issue'],
  ['cntry', 'jurisdiction'],
  ['auth', 'authority'],
  ['appno', 'call-number'],
  ['status', 'status'],
];
const DATE_FIELDS = [
  ['date', 'issued'],
  ['accessd', 'accessed'],
  ['filedate', 'submitted'],
];

function text(value) {
  if (value === undefined || value === null) return '';
  if (Array.isArray(value)) return value.map(text).filter(Boolean).join(', ');
  return String(value).trim();
}

// The rich-text tags citation.js writes for LaTeX emphasis, scripts, small
// capitals and protected case: an item field is plain text, where a tag would
// show as it stands.
const RICH_TEXT_TAG = /<\/?(?:i|b|sup|sub)>|<span class="nocase">|<span style="font-variant: ?small-caps;?">|<\/span>/g;

function plain(value) {
  return text(value).replace(RICH_TEXT_TAG, '');
}

function names(value) {
  if (value === undefined || value === null) return [];
  const list = Array.isArray(value) ? value : [value];
  return list.map((n) => nameToCsl(n)).filter(Boolean);
}

export function docTypeOf(item) {
  const code = text(item.doctype);
  return code || GENERIC;
}

// Seconds to "h:mm:ss" (or "m:ss"), the way durations are written.
function durationText(value) {
  const seconds = Number(value);
  if (!Number.isFinite(seconds) || seconds <= 0) return text(value);
  const s = Math.round(seconds);
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  const rest = String(s % 60).padStart(2, '0');
  return h ? `${h}:${String(m).padStart(2, '0')}:${rest}` : `${m}:${rest}`;
}

function durationSeconds(value) {
  const parts = String(value).trim().split(':');
  if (parts.length < 2 || parts.length > 3 || parts.some((p) => !/^\d+(\.\d+)?$/.test(p))) return undefined;
  return parts.reduce((acc, p) => acc * 60 + Number(p), 0);
}

// A fixed cite key is a line "CiteKey: key" of "extra", found without case;
// the key itself goes into a file's entry key, never into its note.
const FIXED_KEY_LINE = /^[^\S\n]*CiteKey:.+$\n?/gim;

export function withFixedKey(extra, key) {
  const line = `CiteKey: ${key}`;
  const text = extra === undefined || extra === null ? '' : String(extra);
  let found = false;
  const replaced = text.replace(FIXED_KEY_LINE, (matched) => {
    const kept = found ? '' : line;
    found = true;
    return matched.endsWith('\n') ? `${kept}\n` : kept;
  });
  if (found) return replaced;
  return text ? `${text}\n${line}` : line;
}

function withoutFixedKey(extra) {
  return extra.replace(FIXED_KEY_LINE, '').trim();
}

export function itemId(item, index) {
  const id = text(item.__citeKey) || text(item.id);
  return id || `item-${index + 1}`;
}

export function itemToCsl(item, index = 0) {
  const code = docTypeOf(item);
  const csl = { id: itemId(item, index), type: typeRow(code).csl };
  let title = text(item.title);
  const subtitle = text(item.subtitle);
  if (subtitle) title = title ? `${title}: ${subtitle}` : subtitle;
  if (title) csl.title = title;
  for (const [key, variable] of TEXT_FIELDS) {
    const value = key === 'extra' ? withoutFixedKey(text(item[key])) : text(item[key]);
    if (value) csl[variable] = value;
  }
  if (csl['event-title']) csl.event = csl['event-title'];
  if (code === 'pt' && text(item.assgn)) csl.publisher = text(item.assgn);
  const duration = item.duration;
  if (duration !== undefined && duration !== null && duration !== '') csl.dimensions = durationText(duration);
  const keywords = Array.isArray(item.keywords) ? item.keywords.map(text).filter(Boolean) : [];
  if (keywords.length) csl.keyword = keywords.join(', ');
  for (const [key, variable] of DATE_FIELDS) {
    const date = dateToCsl(item[key]);
    if (date) csl[variable] = date;
  }
  const keys = isDocType(code) ? authorKeys(code) : ['au0', 'au1', 'au2', 'au3', 'au4'];
  for (const key of keys) {
    const list = names(item[key]);
    if (!list.length) continue;
    const role = roleOf(code, key);
    csl[role] = (csl[role] || []).concat(list);
  }
  if (item.__citeKey) csl['citation-key'] = text(item.__citeKey);
  return csl;
}

// A CSL record back to an item record. docType, when given, is the type the
// file named for this entry in a field of ours.
export function itemFromCsl(csl, docType) {
  const code = docType && isDocType(docType) ? docType : docTypeFromCsl(csl.type);
  const item = { doctype: code };
  const title = plain(csl.title) || plain(csl['title-short']);
  if (title) item.title = title;
  for (const [key, variable] of TEXT_FIELDS) {
    const value = plain(csl[variable]);
    if (value && item[key] === undefined) item[key] = value;
  }
  if (!item.event && text(csl.event)) item.event = text(csl.event);
  if (!item.container && text(csl['container-title-short'])) item.jrnl = text(csl['container-title-short']);
  if (code === 'pt' && item.distr) {
    item.assgn = item.distr;
    delete item.distr;
  }
  if (item.size && ['au', 'film', 'pc', 'rb', 'vd'].includes(code)) {
    const seconds = durationSeconds(item.size);
    if (seconds !== undefined) item.duration = seconds;
    else item.duration = item.size;
    delete item.size;
  }
  const keyword = csl.keyword;
  if (keyword) {
    const list = (Array.isArray(keyword) ? keyword : String(keyword).split(/[,;]/)).map(text).filter(Boolean);
    if (list.length) item.keywords = [...new Set(list)];
  }
  for (const [key, variable] of DATE_FIELDS) {
    const date = dateFromCsl(csl[variable]);
    if (date) item[key] = date;
  }
  for (const role of NAME_ROLES) {
    const list = Array.isArray(csl[role]) ? csl[role].map(nameFromCsl).filter(Boolean) : [];
    if (!list.length) continue;
    const key = keyForRole(code, role);
    if (!key) continue;
    item[key] = [...new Set((item[key] || []).concat(list))];
  }
  const citeKey = text(csl['citation-key']) || text(csl.id);
  if (citeKey) item.id = citeKey;
  return item;
}
