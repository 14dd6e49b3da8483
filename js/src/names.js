// Person names: the library keeps each as one text, CSL wants parts.
import { parse as parseName } from '@citation-js/name';

const CJK = /^[\s\u1100-\u11FF\u2E80-\u2EFF\u3000-\u4DB5\u4E00-\u9FFF\uAC00-\uD7AF\uF900-\uFAFF\uFE30-\uFE4F\uFF66-\uFF9F]+$/;

export function isCjk(text) {
  return CJK.test(text);
}

// East Asian names are written family name first; one without a space can't be
// split safely and stays whole.
export function nameToCsl(text) {
  const name = String(text).trim();
  if (!name) return undefined;
  if (isCjk(name)) {
    const parts = name.split(/\s+/);
    if (parts.length === 2) return { family: parts[0], given: parts[1] };
    return { literal: name };
  }
  const parsed = parseName(name);
  if (!parsed || (!parsed.family && !parsed.given)) return { literal: name };
  return parsed;
}

export function nameFromCsl(name) {
  if (!name || typeof name !== 'object') return '';
  if (name.literal) return String(name.literal).trim();
  const family = [name['non-dropping-particle'], name.family].filter(Boolean).join(' ');
  const given = [name.given, name['dropping-particle']].filter(Boolean).join(' ');
  if (family && given && isCjk(family) && isCjk(given)) return `${family} ${given}`;
  let text = [given, family].filter(Boolean).join(' ');
  if (name.suffix) text = `${family}, ${given}, ${name.suffix}`;
  return text.trim();
}
