// The note script bundle run by the note editor's script bridge: formulas to
// SVG text, and code to highlight.js's scopes. renderMath leaves the colour to
// whoever shows the SVG (currentColor); renderMathFixed writes the given colour in.
import hljs from 'highlight.js';
import { renderMath } from './math.js';

globalThis.renderMath = (tex, size, inline) => renderMath(tex, 'currentColor', size, inline);
globalThis.renderMathFixed = (tex, color, size, inline) => renderMath(tex, color, size, inline);

// JSON of [start, length, scope] in UTF-16 units, outer scopes before the ones
// inside them; the empty text for a language highlight.js does not know.
globalThis.highlightCode = (code, language) => {
  if (!language || !hljs.getLanguage(language)) return '';
  const result = hljs.highlight(code, { language, ignoreIllegals: true });
  const spans = [];
  let offset = 0;
  const walk = (node) => {
    for (const child of node.children) {
      if (typeof child === 'string') {
        offset += child.length;
        continue;
      }
      const span = child.scope ? [offset, 0, child.scope] : null;
      if (span) spans.push(span);
      walk(child);
      if (span) span[1] = offset - span[0];
    }
  };
  walk(result._emitter.rootNode);
  return JSON.stringify(spans);
};
