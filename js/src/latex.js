// LaTeX in BibTeX fields read as the text a reader of the typeset page sees.
// citation.js converts accents, dashes, font switches and the commands of its
// own table; every other command it keeps as written, glued to its argument
// ("\booktitleThe Printed Book"). Here its command rule learns the rest: the
// LaTeX-to-Unicode table of unicode2latex, the logos and text commands that
// neither table knows, and for a command nobody knows, its argument as text,
// or its own name when it has none: a file's own logo ("{\TUG}") is closer
// to its name than to nothing.
import * as constants from '@citation-js/plugin-bibtex/lib-mjs/input/constants.js';
import { valueGrammar } from '@citation-js/plugin-bibtex/lib-mjs/input/value.js';
import latexToUnicode from 'unicode2latex/latex2unicode.json';

const own = (table, name) => Object.prototype.hasOwnProperty.call(table, name);

// What LaTeX and its common packages print for these.
const PRINTED = {
  TeX: 'TeX',
  LaTeX: 'LaTeX',
  LaTeXe: 'LaTeX2ε',
  BibTeX: 'BibTeX',
  AmS: 'AMS',
  AMS: 'AMS',
  AmSTeX: 'AMS-TeX',
  AMSTeX: 'AMS-TeX',
  AmSLaTeX: 'AMS-LaTeX',
  AMSLaTeX: 'AMS-LaTeX',
  METAFONT: 'METAFONT',
  MF: 'METAFONT',
  METAPOST: 'METAPOST',
  MP: 'METAPOST',
  XeTeX: 'XeTeX',
  XeLaTeX: 'XeLaTeX',
  LuaTeX: 'LuaTeX',
  LuaLaTeX: 'LuaLaTeX',
  pdfTeX: 'pdfTeX',
  pdfLaTeX: 'pdfLaTeX',
  ConTeXt: 'ConTeXt',
  eTeX: 'ε-TeX',
  SliTeX: 'SliTeX',
  PiCTeX: 'PiCTeX',
  slash: '/',
  emdash: '—',
  endash: '–',
  Dash: '—',
  // Spacing, italic correction, hyphenation hints and line breaks print no
  // character of their own.
  ' ': ' ',
  '': ' ',
  '\\': ' ',
  '/': '',
  '@': '',
  '-': '',
  '!': '',
};

// Commands that print no text of their own: spacing, breaks, TeX's
// bookkeeping.
const SILENT = Object.fromEntries(
  [
    'relax', 'protect', 'null', 'newblock', 'hfill', 'hfil', 'hss', 'break', 'allowbreak', 'nobreak', 'linebreak',
    'newline', 'par', 'noindent', 'indent', 'unskip', 'ignorespaces', 'smallskip', 'medskip', 'bigskip', 'strut',
    'leavevmode', 'nopagebreak', 'pagebreak', 'newpage', 'clearpage', 'hbadness', 'sloppy', 'frenchspacing',
    'nonfrenchspacing', 'xspace', 'tiny', 'scriptsize', 'footnotesize', 'small', 'normalsize', 'large', 'Large',
    'LARGE', 'huge', 'Huge',
  ].map((name) => [name, true]),
);
// and these, whose argument is not printed either ("\noopsort{a}", BibTeX's
// sorting trick).
const UNPRINTED_ARGUMENT = new Set(['noopsort', 'selectlanguage', 'hspace', 'vspace', 'hyphenation']);

// unicode2latex's table keys commands with their backslash; only whole
// command names are of use here, and a zero-width space (after "\slash", say)
// is no text anyone reads or searches.
const UNICODE = {};
for (const [command, text] of Object.entries(latexToUnicode)) {
  const match = /^\\([A-Za-z]+|[^A-Za-z\s])$/.exec(command);
  if (match && typeof text === 'string') UNICODE[match[1]] = text.replace(/[\u200b\u00ad]/g, '').normalize('NFC');
}

// citation.js writes \AA as the Angstrom sign, which a search for "Å" misses.
for (const [command, text] of Object.entries(constants.commands)) {
  if (typeof text === 'string') constants.commands[command] = text.normalize('NFC');
}

function knownToCitationJs(name) {
  return (
    own(constants.formattingEnvs, name) ||
    own(constants.commands, name) ||
    own(constants.mathCommands, name) ||
    own(constants.argumentCommands, name)
  );
}

// An accent over nothing ("\={}") prints no letter; one over a dotless i or j
// is the accented i or j.
const DOTLESS = { ı: 'i', ȷ: 'j' };

function accent(grammar, name) {
  grammar.consumeToken('command');
  const text = grammar.matchEndOfFile() ? '' : grammar.consumeRule('Text');
  if (!text) return '';
  const letter = DOTLESS[text[0]] || text[0];
  return (letter + constants.diacritics[name]).normalize('NFC') + text.slice(1);
}

// \emph{x}, and \emph x as TeX reads it: the next group or token.
function formatted(grammar, name) {
  grammar.consumeToken('command');
  grammar.consumeRule('_');
  const text = grammar.matchToken('lbrace') ? grammar.consumeRule('BracketString') : grammar.matchEndOfFile() ? '' : grammar.consumeRule('Text');
  const marks = constants.formatting[constants.formattingCommands[name]];
  return marks && text ? marks.join(text) : text;
}

const rules = valueGrammar.rules;
const citationJs = { Command: rules.Command, Env: rules.Env, MathString: rules.MathString, Text: rules.Text };

rules.Command = function Command() {
  const token = this.token;
  const name = token.value;
  if (own(constants.diacritics, name)) return accent(this, name);
  if (own(constants.formattingCommands, name)) return formatted(this, name);
  if (knownToCitationJs(name)) return citationJs.Command.call(this);
  this.consumeToken('command');
  const spaced = / $/.test(token.text) && !this.state.math;
  // An escaped special character, and the space after it outside math.
  if (/^[&%$#_{}]$/.test(name)) return spaced ? `${name} ` : name;
  // TeX skips the spaces after a command word or a control space, and keeps
  // those after any other control symbol (the lexer's token holds them).
  const word = /^[A-Za-z]*$/.test(name);
  const spaceAfter = word && (/\s$/.test(token.text) || this.matchToken('whitespace'));
  if (word) this.consumeRule('_');
  let text;
  if (own(PRINTED, name)) text = PRINTED[name];
  else if (own(UNICODE, name)) text = UNICODE[name];
  else if (own(SILENT, name)) text = '';
  else if (UNPRINTED_ARGUMENT.has(name)) {
    while (this.matchToken('lbrace')) this.consumeRule('BracketString');
    text = '';
  }
  else {
    // A command of the file's own (\booktitle{…}, \acro{…}): its arguments
    // are what the reader sees; without any ("\TeXLive"), its name, and the
    // space a reader sees after it.
    text = '';
    let argument = false;
    while (this.matchToken('lbrace')) {
      const group = this.consumeRule('BracketString');
      // "\PS{}{\Dash}yet": an empty group only ends the command's name.
      if (!argument && !group) break;
      argument = true;
      text += group;
    }
    if (!argument) text = spaceAfter ? `${name} ` : name;
  }
  return !word && spaced ? `${text} ` : text;
};

// {\em x}: the spaces after the switch are not text.
rules.Env = function Env() {
  this.consumeRule('_');
  return citationJs.Env.call(this);
};

// Spaces in math mode print nothing.
rules.MathString = function MathString() {
  const outer = this.state.math;
  this.state.math = true;
  try {
    return citationJs.MathString.call(this);
  } finally {
    this.state.math = outer;
  }
};

rules.Text = function Text() {
  if (this.state.math && this.matchToken('whitespace')) {
    this.consumeToken('whitespace');
    return '';
  }
  return citationJs.Text.call(this);
};

// Most fields of real files are plain words: the grammar gives their text
// as the field with each run of white space made one space and its
// ligatures ("--", "``") made the characters they print, lists split at
// " and ", and verbatim fields as they stand. The same, at a fraction of the
// grammar's cost.
const PLAIN = /^[^\\{}$~]*$/;
const LIST_AND = /\s+and\s+/;
const parseValue = valueGrammar.parse;

function plainText(text) {
  return text.replace(/\s+/g, ' ').replace(constants.ligaturePattern, (ligature) => constants.ligatures[ligature]);
}

function plainList(text) {
  if (!text) return [];
  const list = text.split(LIST_AND);
  // The grammar starts no item after a final " and ".
  if (list.length > 1 && list[list.length - 1] === '') list.pop();
  return list.length === 1 ? plainText(list[0]) : list.map(plainText);
}

// As the grammar's StringUri rule.
function plainUri(uri) {
  try {
    return decodeURI(uri) === uri ? encodeURI(uri) : uri;
  } catch (e) {
    return encodeURI(uri);
  }
}

function plainValue(text, state, mainRule) {
  if (!PLAIN.test(text)) return undefined;
  if (state === 'stringLiteral') {
    if (mainRule === 'String') return plainText(text);
    if (mainRule === 'StringVerbatim') return text;
    if (mainRule === 'StringUri') return plainUri(text);
  } else if (state === 'listLiteral' && mainRule === 'StringList') return plainList(text);
  return undefined;
}

valueGrammar.parse = function parse(lexer, mainRule) {
  const plain = plainValue(lexer.buffer, lexer.state, mainRule);
  if (plain !== undefined) return plain;
  return parseValue.call(this, lexer, mainRule);
};

// A backslash at the end of a line is a control space; citation.js's lexer
// stops there and the whole field would be lost. (An even run of backslashes
// is a line break command.) Only line ends are looked at: a pattern over the
// whole of a large file costs more than its reading.
export function withControlSpaces(text) {
  let out = '';
  let from = 0;
  for (let end = text.indexOf('\n'); end !== -1; end = text.indexOf('\n', end + 1)) {
    let before = end > 0 && text[end - 1] === '\r' ? end - 1 : end;
    let run = 0;
    while (before - run > 0 && text[before - run - 1] === '\\') run += 1;
    if (run % 2) {
      out += `${text.slice(from, before)} `;
      from = end + 1;
    }
  }
  return from ? out + text.slice(from) : text;
}

// In a list of names BibTeX splits at white space before any LaTeX is read:
// "ACM\slash SIGGRAPH" is two words and "\Thanh and Ross Moore" two names,
// where the LaTeX reading would take the space after a command word as its
// end. Such a command gets an empty group to end it, and a control space is
// a space. Commands that make letters (accents, "\ss") keep TeX's reading.
const COMMAND_WORD_BEFORE_SPACE = /(^|[^\\])\\([A-Za-z]+)(?=\s)/g;
const CONTROL_SPACE = /(^|[^\\])\\(?=\s)/g;

function makesLetters(name) {
  return own(constants.diacritics, name) || knownToCitationJs(name) || (own(UNICODE, name) && !own(PRINTED, name));
}

export function withNameWordsApart(value) {
  if (typeof value !== 'string' || !value.includes('\\')) return value;
  return value
    .replace(COMMAND_WORD_BEFORE_SPACE, (whole, before, name) => (makesLetters(name) ? whole : `${before}\\${name}{}`))
    .replace(CONTROL_SPACE, '$1');
}

