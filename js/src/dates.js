// Item dates are texts ("2020-05-03", "2020/5", "1999" or free text); CSL
// wants date parts, or a literal for what has none.
const DATE = /^(\d{3,4})(?:[-/\s](\d{1,2}))?(?:[-/\s](\d{1,2}))?$/;

export function dateToCsl(text) {
  if (text === undefined || text === null) return undefined;
  const value = String(text).trim();
  if (!value) return undefined;
  const m = DATE.exec(value);
  if (!m) {
    const iso = /^(\d{4})-(\d{2})-(\d{2})T/.exec(value);
    if (iso) return { 'date-parts': [[+iso[1], +iso[2], +iso[3]]] };
    return { literal: value };
  }
  const parts = [+m[1]];
  if (m[2] && +m[2] > 0) {
    parts.push(+m[2]);
    if (m[3] && +m[3] > 0) parts.push(+m[3]);
  }
  return { 'date-parts': [parts] };
}

const pad = (n) => String(n).padStart(2, '0');

export function dateFromCsl(date) {
  if (!date || typeof date !== 'object') return undefined;
  const parts = Array.isArray(date['date-parts']) && date['date-parts'][0];
  if (parts && parts.length && Number.isFinite(+parts[0]) && String(parts[0]) !== '') {
    const [y, m, d] = parts.map((p) => parseInt(p, 10));
    let text = String(y);
    if (m) text += `-${pad(m)}`;
    if (m && d) text += `-${pad(d)}`;
    return text;
  }
  if (date.literal) return String(date.literal);
  if (date.raw) return String(date.raw);
  return undefined;
}

export function yearOf(text) {
  const m = /\d{3,4}/.exec(String(text || ''));
  return m ? m[0] : '';
}
