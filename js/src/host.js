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
