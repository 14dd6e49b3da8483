// Reference output: citeproc run directly by Node on CSL JSON, assembled the
// way a bibliography is (start, entries, end). Used to check the bundle as
// run by LvJSRuntime.
// Usage: node citeproc-bibliography.mjs <style.csl> <locales dir> <lang> <format> < items.json
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);
const CSL = require('citeproc');
const [stylePath, localesDir, lang, format] = process.argv.slice(2);
const items = JSON.parse(fs.readFileSync(0, 'utf8'));
const byId = new Map(items.map((item) => [String(item.id), item]));
const sys = {
  retrieveLocale: (l) => {
    try {
      return fs.readFileSync(path.join(localesDir, `locales-${l}.xml`), 'utf8');
    } catch {
      return undefined;
    }
  },
  retrieveItem: (id) => byId.get(String(id)),
};
const engine = new CSL.Engine(sys, fs.readFileSync(stylePath, 'utf8'), lang);
engine.setOutputFormat(format);
engine.updateItems(items.map((item) => item.id));
const [meta, entries] = engine.makeBibliography();
process.stdout.write(meta.bibstart + entries.join('') + meta.bibend);
