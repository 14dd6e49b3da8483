// Person names: the library keeps each as one text, CSL wants parts. The text
// is read as BibTeX reads a name ("First von Last", "von Last, First",
// "von Last, Jr, First"): a family name that reads like a degree ("Ma") stays
// a family name.

const CJK = /^[\s\u1100-\u11FF\u2E80-\u2EFF\u3000-\u4DB5\u4E00-\u9FFF\uAC00-\uD7AF\uF900-\uFAFF\uFE30-\uFE4F\uFF66-\uFF9F]+$/;

// Suffixes as they are written, letter case and all, that a name without
// commas may end with ("Martin Luther King Jr."). Only these: BibTeX itself
// knows none without a comma.
const WRITTEN_SUFFIXES = new Set(['Jr', 'Jr.', 'Sr', 'Sr.', 'Jun.', 'Sen.', 'II', 'III', 'IV']);

export function isCjk(text) {
  return CJK.test(text);
}

const COMMA = (c) => c === 44;
const SPACE = (c) => c === 32 || (c >= 9 && c <= 13) || c === 0xa0 || (c > 127 && /\s/.test(String.fromCharCode(c)));

// Splits where the separator stands and no brace is open.
function splitOutside(text, isSeparator) {
  const parts = [];
  let depth = 0;
  let start = 0;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (c === 123) depth++;
    else if (c === 125) depth = Math.max(0, depth - 1);
    else if (depth === 0 && isSeparator(c)) {
      parts.push(text.slice(start, i));
      start = i + 1;
    }
  }
  parts.push(text.slice(start));
  return parts.map((p) => p.trim());
}

function words(text) {
  return text ? splitOutside(text, SPACE).filter(Boolean) : [];
}

// BibTeX's test: the first letter outside braces; a word opening with a brace
// is not lower case.
function isLowerCase(word) {
  const first = word.charCodeAt(0);
  if (first >= 97 && first <= 122) return true;
  if (first >= 65 && first <= 90) return false;
  for (const c of word) {
    if (c === '{') return false;
    if (c.toLowerCase() !== c.toUpperCase()) return c === c.toLowerCase();
  }
  return false;
}

function unbraced(list) {
  return list.join(' ').replace(/[{}]/g, '');
}

function parts({ given = [], von = [], family = [], suffix = '' }) {
  const name = {};
  if (given.length) name.given = unbraced(given);
  if (von.length) name['non-dropping-particle'] = unbraced(von);
  if (family.length) name.family = unbraced(family);
  if (suffix) name.suffix = suffix.replace(/[{}]/g, '');
  return name;
}

function parseBibName(text) {
  const pieces = splitOutside(text, COMMA);
  if (pieces.length === 1) {
    const list = words(text);
    let suffix = '';
    if (list.length > 2 && WRITTEN_SUFFIXES.has(list[list.length - 1])) suffix = list.pop();
    // "First von Last": the first words up to a lower-case one are given names.
    let vonStart = -1;
    for (let i = 0; i < list.length - 1; i++) {
      if (isLowerCase(list[i])) {
        vonStart = i;
        break;
      }
    }
    if (vonStart < 0) return parts({ given: list.slice(0, -1), family: list.slice(-1), suffix });
    let vonEnd = vonStart;
    for (let i = vonStart; i < list.length - 1; i++) if (isLowerCase(list[i])) vonEnd = i;
    return parts({ given: list.slice(0, vonStart), von: list.slice(vonStart, vonEnd + 1), family: list.slice(vonEnd + 1), suffix });
  }
  let [main, jr, first] = pieces.length === 2 ? [pieces[0], '', pieces[1]] : [pieces[0], pieces[1], pieces.slice(2).join(', ')];
  // Earlier versions stored "Last, First, Jr": a written suffix in the last
  // place and none in the middle is read that way.
  if (pieces.length === 3 && WRITTEN_SUFFIXES.has(first) && !WRITTEN_SUFFIXES.has(jr)) [jr, first] = [first, jr];
  // "von Last": every word up to the last lower-case one is the von part.
  const list = words(main);
  let last = -1;
  for (let i = 0; i < list.length - 1; i++) if (isLowerCase(list[i])) last = i;
  return parts({ given: words(first), von: list.slice(0, last + 1), family: list.slice(last + 1), suffix: jr });
}

// East Asian names are written family name first; one without a space can't be
// split safely and stays whole.
export function nameToCsl(text) {
  const name = String(text).trim();
  if (!name) return undefined;
  if (isCjk(name)) {
    const list = name.split(/\s+/);
    if (list.length === 2) return { family: list[0], given: list[1] };
    return { literal: name };
  }
  const parsed = parseBibName(name);
  if (!parsed.family && !parsed.given) return { literal: name };
  if (!parsed.given && !parsed['non-dropping-particle'] && !parsed.suffix) return parsed.family.includes(' ') ? { literal: parsed.family } : parsed;
  return parsed;
}

// Most names: one family word, given names in capitals, a lower-case
// particle or none. Their plain form reads back without parsing it.
const PLAIN_GIVEN = /^[^,{}\s]+(?:\s+[^,{}\s]+)*$/;
const SINGLE_WORD = /^[^,{}\s]+$/;

function readsBackPlainly(given, particle, family) {
  if (!SINGLE_WORD.test(family) || !PLAIN_GIVEN.test(given) || WRITTEN_SUFFIXES.has(family)) return false;
  if (given.split(/\s+/).some(isLowerCase)) return false;
  return !particle || words(particle).every(isLowerCase);
}

// The one text that reads back as the same parts: "Given von Family" where
// it does, else the comma form (a family of several words, a capitalised
// particle, a suffix).
export function nameFromCsl(name) {
  if (!name || typeof name !== 'object') return '';
  if (name.literal) return String(name.literal).trim();
  const particle = name['non-dropping-particle'];
  const family = [particle, name.family].filter(Boolean).join(' ');
  const given = [name.given, name['dropping-particle']].filter(Boolean).join(' ');
  if (family && given && isCjk(family) && isCjk(given)) return `${family} ${given}`;
  if (family && name.suffix) return [family, name.suffix, given].filter(Boolean).join(', ');
  const text = [given, family].filter(Boolean).join(' ').trim();
  if (!family || !given) return text;
  if (readsBackPlainly(given, particle, String(name.family).trim())) return text;
  // Where a lower-case particle ends and the family begins is the reader's
  // affair ("de la Hoya" from RIS): the two together must come back.
  const back = parseBibName(text);
  const same = [back['non-dropping-particle'], back.family].filter(Boolean).join(' ') === family;
  return same ? text : `${family}, ${given}`;
}
