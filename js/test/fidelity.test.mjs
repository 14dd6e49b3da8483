// Real bibliographies (Nelson Beebe's, shipped by texlive-bibtex-extra) read
// by the bundle agree with an independent reader, pybtex with pylatexenc, on
// at least 99% of entries in year, first author and title, and lose none.
import test from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { BEEBE, fidelity, pythonWithPybtex, share, summary } from './fidelity.mjs';
import { loadBundle } from './harness.mjs';

// The largest, and the two whose titles were read worst; test/fidelity.mjs
// reads any others.
const FILES = ['tugboat.bib', 'printing-history.bib', 'texbook3.bib'].map((name) => path.join(BEEBE, name));
const missing = FILES.filter((file) => !fs.existsSync(file));
const skip = !pythonWithPybtex ? 'python3 with pybtex and pylatexenc is not installed' : missing.length ? `missing ${missing.join(', ')}` : false;

test('real bibliographies agree with pybtex entry by entry', { skip, timeout: 240_000 }, async (t) => {
  const js = loadBundle();
  for (const file of FILES) {
    const figures = await fidelity(file, js);
    t.diagnostic(summary(figures));
    assert.deepEqual(figures.lost, [], `${figures.file}: entries lost`);
    for (const what of ['year', 'family', 'title']) {
      const examples = figures.differing.filter((d) => d.what === what).slice(0, 5);
      assert.ok(share(figures[what]) >= 0.99, `${summary(figures)}\n${JSON.stringify(examples, null, 1)}`);
    }
  }
});
