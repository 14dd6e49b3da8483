// How faithfully the bundle reads real BibTeX: each file is imported by the
// bundle and read by pybtex, and the two are compared entry by entry on the
// year, the first author's family name, every author's in order, the title as
// plain text and the container title a crossref child inherits.
// Usage: node test/fidelity.mjs <file.bib>... (prints the figures and the
// entries that disagree)
import fs from 'node:fs';
import path from 'node:path';
import { spawnSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import { loadBundle, plain } from './harness.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const reader = path.join(here, 'reference', 'pybtex-read.py');
export const BEEBE = process.env.LV_BEEBE_BIB || '/usr/share/texlive/texmf-dist/bibtex/bib/beebe';

// Debian's own Python carries python3-pybtex and python3-pylatexenc; a
// python3 earlier on the PATH may not.
function python() {
  for (const candidate of ['/usr/bin/python3', 'python3']) {
    const probe = spawnSync(candidate, ['-c', 'import pybtex, pylatexenc'], { encoding: 'utf8' });
    if (probe.status === 0) return candidate;
  }
  return undefined;
}

export const pythonWithPybtex = python();

export function referenceEntries(file) {
  const run = spawnSync(pythonWithPybtex, [reader, file], { encoding: 'utf8', maxBuffer: 1 << 28 });
  if (run.status !== 0) throw new Error(`pybtex failed on ${file}: ${run.stderr}`);
  return run.stdout.split('\n').filter(Boolean).map((line) => JSON.parse(line));
}

export function normalized(text) {
  return String(text || '')
    .normalize('NFC')
    .replace(/[\s\u00a0]+/g, ' ')
    .trim();
}

// The rich-text marks that stored titles keep for italics, bold and the like.
const MARKS = /<\/?(?:i|b|sup|sub)>|<span(?: [^>]*)?>|<\/span>/g;

export function textOf(title) {
  return normalized(String(title || '').replace(MARKS, ''));
}

function sameFamily(name, family) {
  const ours = normalized(name);
  const theirs = normalized(family);
  return ours === theirs || ours.endsWith(` ${theirs}`) || ours.startsWith(`${theirs},`);
}

function sameFamilies(names, families) {
  return names.length === families.length && families.every((family, i) => sameFamily(names[i], family));
}

export async function fidelity(file, js = loadBundle()) {
  const expected = referenceEntries(file);
  const records = plain(await js.importItems(fs.readFileSync(file, 'utf8'), ''));
  const byKey = new Map(records.filter((r) => r.id).map((r) => [r.id, r]));
  const figures = { file: path.basename(file), entries: expected.length, lost: [], year: [0, 0], family: [0, 0], families: [0, 0], title: [0, 0], crossref: [0, 0], differing: [] };
  for (const entry of expected) {
    const record = byKey.get(entry.key);
    // The host leaves out a record without a title (an entry with none in
    // the file goes the same way whoever reads it).
    if (!record || record.__importError || (!record.title && entry.title)) {
      figures.lost.push(entry.key);
      continue;
    }
    const checks = [
      ['year', entry.year, entry.year && String(record.date || '').slice(0, 4) === entry.year, record.date],
      ['family', entry.family, entry.family && sameFamily((record.au0 || [])[0], entry.family), (record.au0 || [])[0]],
      ['title', entry.title, entry.title && textOf(record.title) === entry.title, record.title],
      // Every author in order, and the container a crossref child inherits.
      ['families', entry.families.length && entry.families, sameFamilies(record.au0 || [], entry.families), record.au0],
      ['crossref', entry.container, entry.container && textOf(record.container) === entry.container, record.container],
    ];
    for (const [what, theirs, same, ours] of checks) {
      if (!theirs) continue;
      figures[what][1] += 1;
      if (same) figures[what][0] += 1;
      else figures.differing.push({ key: entry.key, what, pybtex: theirs, ours: ours === undefined ? null : ours });
    }
  }
  return figures;
}

export function share([agree, total]) {
  return total ? agree / total : 1;
}

export function summary(f) {
  const pct = (pair) => `${(100 * share(pair)).toFixed(2)}% of ${pair[1]}`;
  return `${f.file}: ${f.entries} entries, ${f.lost.length} lost; year ${pct(f.year)}, first author ${pct(f.family)}, all authors ${pct(f.families)}, title ${pct(f.title)}, crossref container ${pct(f.crossref)}`;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  if (!pythonWithPybtex) throw new Error('python3 with pybtex and pylatexenc is needed');
  const js = loadBundle();
  for (const file of process.argv.slice(2)) {
    const f = await fidelity(file, js);
    console.log(summary(f));
    if (f.lost.length) console.log(`  lost: ${f.lost.join(', ')}`);
    if (process.env.LV_FIDELITY_VERBOSE) for (const d of f.differing) console.log(`  ${d.key} ${d.what}: pybtex ${JSON.stringify(d.pybtex)} | ours ${JSON.stringify(d.ours)}`);
  }
}
