// RTF as citeproc writes it, made into documents a word processor reads.

// RTF wants \uN as a signed 16-bit number.
export function fixUnicode(rtf) {
  return rtf.replace(/\\u(\d+)/g, (m, n) => (+n > 32767 ? `\\u${+n - 65536}` : m));
}

// One document around a fragment; citeproc's own "{\rtf " wrapper (which
// lacks the version) is replaced.
export function rtfDocument(fragment) {
  const body = fragment.startsWith('{\\rtf') ? fragment.slice(5, -1) : fragment;
  return fixUnicode(`{\\rtf1\\ansi\\deff0 ${body.trim()}}`);
}

// citeproc's RTF bibliography entries carry no separator of their own.
export function rtfParagraphs(entries) {
  return entries.map((entry) => entry.trim()).join('\\par\n');
}
