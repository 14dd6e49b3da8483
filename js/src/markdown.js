// CSL output formats that citeproc does not ship: Markdown, and a LaTeX
// format whose entries keep their text (citeproc's own drops it).
const MD_SPECIAL = /([\\`*_[\]<>#|~^=$])/g;

function withDecorations(base, decorations) {
  return Object.assign({}, base, decorations);
}

export function installFormats(CSL) {
  const formats = CSL.Output.Formats;
  if (formats.markdown) return;
  const wrap = (before, after) => (state, str) => (str ? before + str + after : str);
  formats.markdown = withDecorations(formats.text, {
    text_escape: (text) => (text ? String(text).replace(MD_SPECIAL, '\\$1') : ''),
    '@font-style/italic': wrap('*', '*'),
    '@font-style/oblique': wrap('*', '*'),
    '@font-weight/bold': wrap('**', '**'),
    '@vertical-align/sup': wrap('^', '^'),
    '@vertical-align/sub': wrap('~', '~'),
    '@URL/true': (state, str) => (str ? `<${str.replace(/\\(.)/g, '$1')}>` : str),
    '@DOI/true': (state, str) => str,
  });
  const LATEX_SPECIAL = { '\\': '\\textbackslash{}', '{': '\\{', '}': '\\}', $: '\\$', '&': '\\&', '#': '\\#', '^': '\\^{}', _: '\\_', '~': '\\~{}', '%': '\\%' };
  formats.latex = withDecorations(formats.latex, {
    bibstart: '\\begin{thebibliography}{99}\n',
    bibend: '\\end{thebibliography}\n',
    text_escape: (text) => (text ? String(text).replace(/[\\{}$&#^_~%]/g, (c) => LATEX_SPECIAL[c]) : ''),
    '@font-style/italic': '\\emph{%%STRING%%}',
    '@font-weight/bold': '\\textbf{%%STRING%%}',
    '@font-variant/small-caps': '\\textsc{%%STRING%%}',
    '@vertical-align/sup': '\\textsuperscript{%%STRING%%}',
    '@vertical-align/sub': '\\textsubscript{%%STRING%%}',
    '@bibliography/entry': function (state, str) {
      const id = this.system_id || this.item_id;
      const key = state.sys.bibKey ? state.sys.bibKey(id) : id;
      return `\\bibitem{${key}}\n${str}\n\n`;
    },
  });
}
