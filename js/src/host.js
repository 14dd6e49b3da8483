// The host's objects (set up by LvJSRuntime before the bundle is evaluated).
function support() {
  const s = globalThis.citeSupport;
  if (!s) throw new Error('citeSupport is not available');
  return s;
}

export function hostLocale() {
  const locale = globalThis.citeSupport && globalThis.citeSupport.locale;
  return typeof locale === 'string' ? locale : '';
}

export function readStyle(id) {
  const xml = support().readCsl(String(id));
  return typeof xml === 'string' ? xml : '';
}

const localeCache = new Map();

export function readLocale(lang) {
  if (localeCache.has(lang)) return localeCache.get(lang);
  const xml = support().citeProcLocaleLoader(String(lang));
  const text = typeof xml === 'string' ? xml : '';
  if (text) localeCache.set(lang, text);
  return text;
}

// The host's reading of a Markdown prefix rule (the cite-key pattern language),
// or undefined where the host offers none.
export function formatPrefix(rule, fields) {
  const s = globalThis.citeSupport;
  if (!s || typeof s.formatPrefix !== 'function') return undefined;
  const text = s.formatPrefix(String(rule), fields);
  return typeof text === 'string' ? text : undefined;
}
