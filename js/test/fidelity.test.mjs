// Real bibliographies from three Debian packages read by the bundle agree
// with an independent reader, pybtex with pylatexenc, on at least 99% of
// entries in year, first author, every author, and title; lose none; and
// every entry with a crossref inherits its container's title.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { BEEBE, fidelity, pythonWithPybtex, share, summary } from './fidelity.mjs';
import { loadBundle } from './harness.mjs';

const BIB = path.dirname(BEEBE);
// Nelson Beebe's bibliographies (texlive-bibtex-extra), IEEEtran's example
// (texlive-publishers) and the oberdiek bundle's (texlive-latex-base).
const FILES = fs.existsSync(BEEBE) ? fs.readdirSync(BEEBE).filter((name) => name.endsWith('.bib')).map((name) => path.join(BEEBE, name)) : [];
FILES.push(path.join(BIB, 'ieeetran', 'IEEEexample.bib'), path.join(BIB, 'oberdiek', 'oberdiek-bundle.bib'));
const missing = FILES.filter((file) => !fs.existsSync(file));
const skip = !pythonWithPybtex ? 'python3 with pybtex and pylatexenc is not installed' : missing.length || FILES.length < 10 ? `missing ${missing.join(', ') || BEEBE}` : false;

test('real bibliographies agree with pybtex entry by entry', { skip, timeout: 240_000 }, async (t) => {
  const js = loadBundle();
  for (const file of FILES) {
    const figures = await fidelity(file, js);
    t.diagnostic(summary(figures));
    assert.deepEqual(figures.lost, [], `${figures.file}: entries lost`);
    assert.equal(figures.crossref[0], figures.crossref[1], `${figures.file}: crossref containers\n${JSON.stringify(figures.differing.filter((d) => d.what === 'crossref').slice(0, 5))}`);
    for (const what of ['year', 'family', 'families', 'title']) {
      const examples = figures.differing.filter((d) => d.what === what).slice(0, 5);
      assert.ok(share(figures[what]) >= 0.99, `${summary(figures)}\n${JSON.stringify(examples, null, 1)}`);
    }
  }
});
