// Loads the built bundle into a fresh context that offers only what
// LvJSRuntime offers: timers, console and citeSupport. No require, no DOM.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const bundlePath = process.env.LV_JSLIB_BUNDLE || path.join(here, '..', 'dist', 'jslib.bundle.js');
export const cslRoot = process.env.LV_CSL_ROOT || '/usr/share/citation-style-language';
export const fixtures = path.join(here, 'fixtures');

function readOr(file) {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return '';
  }
}

export function loadBundle({ locale = 'en-US', styles = {}, logs = [] } = {}) {
  const log = (level) => (...args) => logs.push([level, args.map(String).join(' ')]);
  const context = vm.createContext({
    setTimeout,
    clearTimeout,
    setInterval,
    clearInterval,
    console: { log: log('log'), info: log('info'), warn: log('warn'), error: log('error'), debug() {}, assert() {} },
    citeSupport: {
      locale,
      citeProcLocaleLoader: (lang) => readOr(path.join(cslRoot, 'locales', `locales-${lang}.xml`)),
      readCsl: (id) => styles[id] ?? readOr(path.join(cslRoot, 'styles', `${id}.csl`)),
    },
  });
  vm.runInContext(fs.readFileSync(bundlePath, 'utf8'), context, { filename: bundlePath });
  return context;
}

// The bundle's objects come from another realm: copy them into this one so
// that deepStrictEqual compares plain values.
export function plain(value) {
  return JSON.parse(JSON.stringify(value));
}
