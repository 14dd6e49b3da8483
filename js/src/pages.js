// Citations and the bibliography for the Pages integration, as RTF.
import { makeEngine, toCslItems } from './cite.js';
import { rtfDocument, rtfParagraphs } from './rtf.js';

// Placeholder ids start with a prefix that no cited id starts with, so that a
// real item can never be taken for one.
function padPrefix(ids) {
  let prefix = '__lv_pad_';
  while (ids.some((id) => id.startsWith(prefix))) prefix += '_';
  return prefix;
}

const str = (v) => (v === undefined || v === null ? '' : String(v));

// The citations come in document order: one cluster each, then the
// bibliography. Items missing from the list are cited from an empty record so
// that every citation still gets an answer.
export function citeForPages(styleId, startingNumber, records, citations) {
  const list = Array.isArray(records) ? records.filter((r) => r && typeof r === 'object') : [];
  const infos = Array.isArray(citations) ? citations : [];
  const items = toCslItems(list.map((r) => Object.assign({}, r, { __citeKey: str(r.id) })));
  const known = new Set(items.map((i) => i.id));
  for (const info of infos) {
    const id = str(info && info.itemId);
    if (!known.has(id)) {
      known.add(id);
      items.push({ id, type: 'document', title: '' });
    }
  }
  // A section of a document may start numbering later: cite that many
  // placeholders first and leave them out of the bibliography.
  const pad = Math.max(0, Math.min(10000, (parseInt(startingNumber, 10) || 1) - 1));
  const PAD = padPrefix([...known]);
  const padIds = [];
  for (let i = 0; i < pad; i++) {
    padIds.push(PAD + i);
    items.push({ id: PAD + i, type: 'document', title: '' });
  }
  const padSet = new Set(padIds);
  const engine = makeEngine(styleId, '', items, 'rtf');
  let noteIndex = 0;
  const clusters = [];
  if (padIds.length) {
    clusters.push({ citationID: `${PAD}c`, citationItems: padIds.map((id) => ({ id })), properties: { noteIndex: 0 } });
  }
  infos.forEach((info, i) => {
    const item = { id: str(info && info.itemId) };
    if (info && info.prefix) item.prefix = str(info.prefix);
    if (info && info.suffix) item.suffix = str(info.suffix);
    if (info && info.pageRange) {
      item.locator = str(info.pageRange);
      item.label = 'page';
    }
    if (info && info.excludeAuthor) item['suppress-author'] = true;
    if (info && info.isFootnote) noteIndex += 1;
    clusters.push({ citationID: `c${i}`, citationItems: [item], properties: { noteIndex: info && info.isFootnote ? noteIndex : 0 } });
  });
  const rendered = new Map();
  if (clusters.length) {
    for (const [citationID, , text] of engine.rebuildProcessorState(clusters, 'rtf')) rendered.set(citationID, text);
  }
  const results = infos.map((info, i) => rtfDocument(str(rendered.get(`c${i}`))));
  const bib = clusters.length ? engine.makeBibliography() : null;
  const ids = bib ? (bib[0].entry_ids || []).map((l) => String(l[0])) : [];
  const entries = bib ? bib[1].filter((entry, i) => !padSet.has(ids[i])) : [];
  results.push(entries.length ? rtfDocument(rtfParagraphs(entries)) : '');
  return results;
}
