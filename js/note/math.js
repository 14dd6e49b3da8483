// TeX to SVG for note images: MathJax 3 on its lite DOM (no browser), TeX in,
// SVG out without a font cache, so each formula stands alone. The SVG's size
// and baseline shift are written in points at the requested font size, and
// its colour replaces currentColor.
import { mathjax } from 'mathjax-full/js/mathjax.js';
import { TeX } from 'mathjax-full/js/input/tex.js';
import { SVG } from 'mathjax-full/js/output/svg.js';
import { liteAdaptor } from 'mathjax-full/js/adaptors/liteAdaptor.js';
import { RegisterHTMLHandler } from 'mathjax-full/js/handlers/html.js';
import { AllPackages } from 'mathjax-full/js/input/tex/AllPackages.js';

const adaptor = liteAdaptor();
RegisterHTMLHandler(adaptor);
const document = mathjax.document('', {
  InputJax: new TeX({ packages: AllPackages.filter((p) => p !== 'bussproofs') }),
  OutputJax: new SVG({ fontCache: 'none' }),
});

// An ex of MathJax's TeX fonts is 0.431 of the font size.
const EX = 0.431;

function points(text, size) {
  const m = /^(-?[0-9.]+)ex$/.exec(text || '');
  return m ? +(parseFloat(m[1]) * EX * size).toFixed(3) : 0;
}

export function renderMath(tex, color, size, inline) {
  const node = document.convert(String(tex), { display: !inline, em: size, ex: size * EX });
  const svg = adaptor.firstChild(node);
  const style = adaptor.getAttribute(svg, 'style') || '';
  const align = /vertical-align:\s*(-?[0-9.]+ex)/.exec(style);
  adaptor.setAttribute(svg, 'width', String(points(adaptor.getAttribute(svg, 'width'), size)));
  adaptor.setAttribute(svg, 'height', String(points(adaptor.getAttribute(svg, 'height'), size)));
  adaptor.setAttribute(svg, 'vertical-align', String(align ? points(align[1], size) : 0));
  adaptor.removeAttribute(svg, 'style');
  return adaptor.outerHTML(svg).replace(/currentColor/g, color);
}
