// The system's 23 document types and how each maps to CSL and to the
// bibliography file formats. One row per type keeps every mapping in one place.

export const GENERIC = 'gnrc';

// code: CSL type, BibLaTeX type (+ entrysubtype), BibTeX type, RIS type.
const TYPE_ROWS = [
  ['aw', 'graphic', ['artwork'], 'misc', 'ART'],
  ['au', 'song', ['audio'], 'misc', 'SOUND'],
  ['bk', 'book', ['book'], 'book', 'BOOK'],
  ['bks', 'chapter', ['incollection'], 'incollection', 'CHAP'],
  ['cs', 'legal_case', ['jurisdiction'], 'misc', 'CASE'],
  ['cp', 'paper-conference', ['inproceedings'], 'inproceedings', 'CPAPER'],
  ['doc', 'document', ['misc'], 'misc', 'GEN'],
  ['film', 'motion_picture', ['movie'], 'misc', 'MPCT'],
  ['hear', 'hearing', ['legal'], 'misc', 'HEAR'],
  ['jour', 'article-journal', ['article'], 'article', 'JOUR'],
  ['lt', 'personal_communication', ['letter'], 'misc', 'PCOMM'],
  ['mgza', 'article-magazine', ['article', 'magazine'], 'article', 'MGZN'],
  ['ms', 'manuscript', ['unpublished'], 'unpublished', 'MANSCPT'],
  ['npa', 'article-newspaper', ['article', 'newspaper'], 'article', 'NEWS'],
  ['pt', 'patent', ['patent'], 'misc', 'PAT'],
  ['pc', 'broadcast', ['audio'], 'misc', 'SOUND'],
  ['ps', 'speech', ['unpublished'], 'unpublished', 'SLIDE'],
  ['rb', 'broadcast', ['audio'], 'misc', 'MPCT'],
  ['rt', 'report', ['report'], 'techreport', 'RPRT'],
  ['st', 'legislation', ['legislation'], 'misc', 'STAT'],
  ['ts', 'thesis', ['thesis'], 'phdthesis', 'THES'],
  ['vd', 'motion_picture', ['video'], 'misc', 'VIDEO'],
  ['gnrc', 'document', ['misc'], 'misc', 'GEN'],
];

export const DOC_TYPES = TYPE_ROWS.map(([code]) => code);
const byCode = new Map(TYPE_ROWS.map(([code, csl, biblatex, bibtex, ris]) => [code, { code, csl, biblatex, bibtex, ris }]));

export function isDocType(code) {
  return byCode.has(code);
}

export function typeRow(code) {
  return byCode.get(code) || byCode.get(GENERIC);
}

// CSL type to document type when the file carries no type of ours. The first
// row of a shared CSL type wins (song: audio, motion_picture: film).
const fromCsl = new Map();
for (const [code, csl] of TYPE_ROWS) if (!fromCsl.has(csl)) fromCsl.set(csl, code);
const CSL_EXTRA = {
  article: 'jour',
  'article-journal': 'jour',
  bill: 'st',
  regulation: 'st',
  treaty: 'st',
  classic: 'bk',
  collection: 'bk',
  dataset: 'doc',
  entry: 'bks',
  'entry-dictionary': 'bks',
  'entry-encyclopedia': 'bks',
  event: 'ps',
  figure: 'aw',
  interview: 'au',
  map: 'aw',
  musical_score: 'au',
  pamphlet: 'bk',
  performance: 'ps',
  periodical: 'jour',
  post: 'doc',
  'post-weblog': 'doc',
  review: 'jour',
  'review-book': 'jour',
  software: 'doc',
  standard: 'rt',
  webpage: 'doc',
};

export function docTypeFromCsl(cslType) {
  return fromCsl.get(cslType) || CSL_EXTRA[cslType] || GENERIC;
}

const fromRis = new Map();
for (const [code, , , , ris] of TYPE_ROWS) if (!fromRis.has(ris)) fromRis.set(ris, code);
// Distinct RIS types of ours that the first-row rule would hide.
fromRis.set('GEN', GENERIC);
const RIS_EXTRA = {
  ABST: 'jour', ADVS: 'vd', BILL: 'st', BLOG: 'doc', CONF: 'cp', DICT: 'bks', EBOOK: 'bk',
  ECHAP: 'bks', EDBOOK: 'bk', EJOUR: 'jour', ELEC: 'doc', ENCYC: 'bks', GOVDOC: 'rt', ICOMM: 'lt',
  INPR: 'jour', JFULL: 'jour', LEGAL: 'st', MULTI: 'vd', MUSIC: 'au', PAMP: 'bk', SER: 'jour',
  STAND: 'rt', UNBILL: 'st', UNPB: 'ms', WEB: 'doc',
};

export function docTypeFromRis(ris) {
  return fromRis.get(ris) || RIS_EXTRA[ris];
}

// The author keys each type uses, and the CSL name variable of each key.
const AUTHOR_KEYS = {
  aw: ['au0', 'au4'], hear: ['au0', 'au4'], pc: ['au0', 'au4'], ps: ['au0', 'au4'], st: ['au0', 'au4'], gnrc: ['au0', 'au4'],
  au: ['au0', 'au1', 'au2', 'au4'],
  cs: ['au0', 'au2', 'au4'], lt: ['au0', 'au2', 'au4'], pt: ['au0', 'au2', 'au4'],
  mgza: ['au0', 'au2', 'au3', 'au4'], npa: ['au0', 'au2', 'au3', 'au4'], rt: ['au0', 'au2', 'au3', 'au4'],
  ms: ['au0', 'au3', 'au4'],
  ts: ['au0', 'au1', 'au4'],
};
const ALL_AUTHOR_KEYS = ['au0', 'au1', 'au2', 'au3', 'au4'];

const BASE_ROLES = { au0: 'author', au1: 'editor', au2: 'collection-editor', au3: 'contributor', au4: 'translator' };
const ROLE_OVERRIDES = {
  au: { au2: 'performer' },
  film: { au2: 'performer', au3: 'producer' },
  rb: { au2: 'performer', au3: 'producer' },
  vd: { au2: 'performer', au3: 'producer' },
  lt: { au2: 'recipient' },
  cs: { au2: 'contributor' },
  pt: { au2: 'contributor' },
  mgza: { au2: 'editor' },
  npa: { au2: 'editor' },
  rt: { au2: 'editor' },
  ts: { au1: 'contributor' },
};

export function authorKeys(code) {
  return AUTHOR_KEYS[code] || ALL_AUTHOR_KEYS;
}

export function roleOf(code, key) {
  const over = ROLE_OVERRIDES[code];
  return (over && over[key]) || BASE_ROLES[key];
}

// CSL name variable to the author key a type keeps it under; names of a role
// the type has no key for go to the first free general key.
export function keyForRole(code, role) {
  for (const key of authorKeys(code)) if (roleOf(code, key) === role) return key;
  if (role === 'author' || role === 'director' || role === 'composer' || role === 'inventor') return 'au0';
  if (role === 'editor' || role === 'collection-editor' || role === 'container-author') {
    const keys = authorKeys(code).filter((k) => k === 'au1' || k === 'au2');
    if (keys.length) return keys[0];
  }
  return undefined;
}

export const NAME_ROLES = [
  'author', 'editor', 'collection-editor', 'contributor', 'translator', 'performer', 'producer',
  'recipient', 'director', 'composer', 'container-author',
];

// BibLaTeX entry type to document type, for the types only one row writes:
// BibLaTeX tells more of them apart than CSL does (video from film).
const fromBibLatex = new Map();
for (const [code, , [type, subtype]] of TYPE_ROWS) {
  if (subtype) continue;
  fromBibLatex.set(type, fromBibLatex.has(type) ? null : code);
}

export function docTypeFromBibLatex(entryType) {
  return fromBibLatex.get(String(entryType).toLowerCase()) || undefined;
}
