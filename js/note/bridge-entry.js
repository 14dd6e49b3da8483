// The note script bundle run by the note editor's script bridge: formulas to
// SVG text. renderMath leaves the colour to whoever shows the SVG
// (currentColor); renderMathFixed writes the given colour in.
import { renderMath } from './math.js';

globalThis.renderMath = (tex, size, inline) => renderMath(tex, 'currentColor', size, inline);
globalThis.renderMathFixed = (tex, color, size, inline) => renderMath(tex, color, size, inline);
