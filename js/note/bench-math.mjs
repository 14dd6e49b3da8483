// MathJax in Node on the note bundle: 100 distinct formulas a round, as
// bench/noteimages's BM_BridgeFormulas sends them. Usage: node bench-math.mjs [bundle]
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const bundle = process.argv[2] || path.join(here, '..', 'dist', 'noteeditor_js', 'note.bundle.js');
createRequire(import.meta.url)(bundle);
const typeset = (round) => {
  for (let i = 0; i < 100; ++i) globalThis.renderMathFixed(`\\frac{a_{${i}}}{b^{${round}}} + \\sqrt{x_${i}}`, '#333', 16, true);
};
typeset(-1);
const times = [];
for (let round = 0; round < 15; ++round) {
  const start = process.hrtime.bigint();
  typeset(round);
  times.push(Number(process.hrtime.bigint() - start) / 1e6);
}
times.sort((a, b) => a - b);
console.log(`100 formulas: median ${times[7].toFixed(1)} ms, min ${times[0].toFixed(1)} ms`);
