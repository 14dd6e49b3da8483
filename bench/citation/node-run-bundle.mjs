// Runs one function of the citation script bundle under Node, the way the
// benchmark runs it under LvJSRuntime: the bundle in a fresh context with the
// same host objects; one warm-up call, then timed calls.
// Usage: node node-run-bundle.mjs <bundle> <csl dir> <function> <args.json> <runs>
// Prints the mean time of a timed call in milliseconds.
import fs from 'node:fs';
import path from 'node:path';
import vm from 'node:vm';

const [bundle, cslDir, fn, argsFile, runs = '1'] = process.argv.slice(2);
const read = (file) => {
  try {
    return fs.readFileSync(file, 'utf8');
  } catch {
    return '';
  }
};
const context = vm.createContext({
  setTimeout,
  clearTimeout,
  setInterval,
  clearInterval,
  console: { log() {}, info() {}, warn() {}, error() {}, debug() {}, assert() {} },
  citeSupport: {
    locale: 'en-US',
    citeProcLocaleLoader: (lang) => read(path.join(cslDir, 'locales', `locales-${lang}.xml`)),
    readCsl: (id) => read(path.join(cslDir, 'styles', `${id}.csl`)),
  },
});
vm.runInContext(fs.readFileSync(bundle, 'utf8'), context);
const args = JSON.parse(fs.readFileSync(argsFile, 'utf8'));
await context[fn](...args);
const t0 = process.hrtime.bigint();
for (let i = 0; i < +runs; i++) await context[fn](...args);
process.stdout.write(String(Number(process.hrtime.bigint() - t0) / 1e6 / +runs));
