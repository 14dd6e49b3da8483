// MathJax in Node on the note bundle: 100 distinct formulas a round, as
// bench/noteimages's BM_BridgeFormulas sends them.
// Usage: node bench-math.mjs [bundle]          15 rounds after a warm-up, their median
//        node bench-math.mjs [bundle] --serve  one round per line read (its round number),
//                                              answered "<wall ms> <process CPU ms>"
import { createRequire } from 'node:module';
import path from 'node:path';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const args = process.argv.slice(2);
const serve = args.includes('--serve');
const bundle = args.find((a) => a !== '--serve') || path.join(here, '..', 'dist', 'noteeditor_js', 'note.bundle.js');
createRequire(import.meta.url)(bundle);
const typeset = (round) => {
  for (let i = 0; i < 100; ++i) globalThis.renderMathFixed(`\\frac{a_{${i}}}{b^{${round}}} + \\sqrt{x_${i}}`, '#333', 16, true);
};
const timed = (round) => {
  const cpu = process.cpuUsage();
  const start = process.hrtime.bigint();
  typeset(round);
  const wall = Number(process.hrtime.bigint() - start) / 1e6;
  const used = process.cpuUsage(cpu);
  return [wall, (used.user + used.system) / 1e3];
};

if (serve) {
  const lines = readline.createInterface({ input: process.stdin });
  lines.on('line', (line) => {
    const [wall, cpu] = timed(Number(line));
    process.stdout.write(`${wall.toFixed(3)} ${cpu.toFixed(3)}\n`);
  });
} else {
  typeset(-1);
  const rounds = [];
  for (let round = 0; round < 15; ++round) rounds.push(timed(round));
  const median = (values) => values.sort((a, b) => a - b)[7];
  const min = Math.min(...rounds.map((r) => r[0]));
  console.log(`100 formulas: median ${median(rounds.map((r) => r[0])).toFixed(1)} ms (CPU ${median(rounds.map((r) => r[1])).toFixed(1)} ms), min ${min.toFixed(1)} ms`);
}
