// A BibTeX file's entries, read the way citation.js's file grammar reads
// them, without its token-by-token lexer: a field's value is the source text
// between its delimiters, which is what that grammar's tokens join up to.
// That lexer built an object per token and joined each value from its
// pieces, the larger part of an import's time (most of all under
// JavaScriptCore). Anything out of the ordinary (an unclosed value, a
// stray character, an annotation field, mismatched delimiters) makes this
// reader give up and return null: citation.js then reads the file, with its
// own errors and warnings.
import { defaultStrings } from '@citation-js/plugin-bibtex/lib-mjs/input/constants.js';

const SPACE = /\s/;
const IDENTIFIER = /[a-zA-Z_][a-zA-Z0-9_:+-]*/y;
const NUMBER = /-?\d+/y;
const OTHER_TYPE = /[sS][tT][rR][iI][nN][gG]|[pP][rR][eE][aA][mM][bB][lL][eE]/y;
const COMMENT_JUNK = /@[cC][oO][mM][mM][eE][nN][tT]./y;
const LINE_END = /[\n\r\u2028\u2029]/g;
// The annotation fields of BibLaTeX ("author+an") take citation.js's path.
const ANNOTATION = '+an';
const CLOSING = { '{': '}', '(': ')' };

// Fields of the large bibliographies in TeX Live (Nelson Beebe's) that no
// item field comes from, while citation.js would still read each as LaTeX:
// in TUGboat's file the acknowledgements alone took half of that reading.
// The import leaves them out before citation.js reads the entries.
export const UNREAD_FIELDS = new Set(['acknowledgement', 'bibdate', 'bibsource', 'coden', 'confnote', 'fjournal', 'issn-l', 'journal-url', 'remark']);

class GiveUp {}
const GIVE_UP = new GiveUp();

function isLineEnd(c) {
  return c === 10 || c === 13 || c === 0x2028 || c === 0x2029;
}

class Reader {
  constructor(text) {
    this.text = text;
    this.pos = 0;
    this.strings = Object.assign({}, defaultStrings);
  }

  code() {
    return this.text.charCodeAt(this.pos);
  }

  // White space and "%" comments, which the grammar skips between tokens.
  skip() {
    const text = this.text;
    for (;;) {
      const c = text.charCodeAt(this.pos);
      if (c === 32 || (c >= 9 && c <= 13)) this.pos++;
      else if (c === 37) this.toLineEnd();
      else if (c > 127 && SPACE.test(text[this.pos])) this.pos++;
      else return;
    }
  }

  toLineEnd() {
    LINE_END.lastIndex = this.pos;
    const m = LINE_END.exec(this.text);
    this.pos = m ? m.index : this.text.length;
  }

  sticky(re) {
    re.lastIndex = this.pos;
    const m = re.exec(this.text);
    if (!m) return null;
    this.pos = re.lastIndex;
    return m[0];
  }

  expect(c) {
    if (this.code() !== c) throw GIVE_UP;
    this.pos++;
  }

  entries() {
    const text = this.text;
    const entries = [];
    for (;;) {
      const at = text.indexOf('@', this.pos);
      if (at < 0) return entries;
      this.pos = at;
      COMMENT_JUNK.lastIndex = at;
      if (COMMENT_JUNK.test(text) && !isLineEnd(text.charCodeAt(at + 8))) {
        this.toLineEnd();
        continue;
      }
      this.pos++;
      const entry = this.entry();
      if (entry) entries.push(entry);
    }
  }

  entry() {
    this.skip();
    const other = this.sticky(OTHER_TYPE);
    const word = other || this.sticky(IDENTIFIER);
    if (!word) throw GIVE_UP;
    const type = word.toLowerCase();
    this.skip();
    const open = this.text[this.pos];
    if (open !== '{' && open !== '(') throw GIVE_UP;
    this.pos++;
    this.skip();
    let result;
    if (other) {
      if (type === 'string') {
        const [key, value] = this.field();
        if (key === '__proto__') throw GIVE_UP;
        this.strings[key] = value;
      } else {
        this.expression();
      }
    } else {
      const label = this.label();
      this.skip();
      this.expect(44); // ,
      this.skip();
      result = { type, label, properties: this.body() };
    }
    this.skip();
    if (this.text[this.pos] !== CLOSING[open]) throw GIVE_UP;
    this.pos++;
    return result;
  }

  label() {
    const text = this.text;
    const start = this.pos;
    const first = text[start];
    if (first === undefined || first === '%' || first === '{' || first === '(' || first === ',') throw GIVE_UP;
    for (;;) {
      const c = text.charCodeAt(this.pos);
      if (Number.isNaN(c) || c === 44 || c === 32 || (c >= 9 && c <= 13)) break;
      if (c > 127 && SPACE.test(text[this.pos])) break;
      this.pos++;
    }
    if (this.pos === start) throw GIVE_UP;
    return text.slice(start, this.pos);
  }

  body() {
    const properties = {};
    for (;;) {
      IDENTIFIER.lastIndex = this.pos;
      if (!IDENTIFIER.test(this.text)) return properties;
      const [field, value] = this.field();
      if (field.includes(ANNOTATION) || field === '__proto__') throw GIVE_UP;
      properties[field] = value;
      this.skip();
      if (this.code() !== 44) return properties;
      this.pos++;
      this.skip();
    }
  }

  field() {
    const name = this.sticky(IDENTIFIER);
    if (!name) throw GIVE_UP;
    this.skip();
    this.expect(61); // =
    this.skip();
    return [name.toLowerCase(), this.expression()];
  }

  expression() {
    let output = this.part();
    this.skip();
    while (this.code() === 35) {
      this.pos++;
      this.skip();
      output += this.part().toString();
      this.skip();
    }
    return output;
  }

  part() {
    const c = this.code();
    if (c === 34) return this.quoted();
    if (c === 123) return this.braced();
    const name = this.sticky(IDENTIFIER);
    if (name) return this.strings[name.toLowerCase()] || '';
    const number = this.sticky(NUMBER);
    if (number) return parseInt(number);
    throw GIVE_UP;
  }

  // "…": a brace group inside is read as braced text; \\ and \{ are pairs.
  quoted() {
    const text = this.text;
    const start = ++this.pos;
    for (;;) {
      const c = text.charCodeAt(this.pos);
      if (c === 34) break;
      if (c === 123) this.group();
      else if (c === 92) {
        const next = text.charCodeAt(this.pos + 1);
        this.pos += next === 92 || next === 123 ? 2 : 1;
      } else if (Number.isNaN(c)) throw GIVE_UP;
      else this.pos++;
    }
    const value = text.slice(start, this.pos);
    this.pos++;
    return value;
  }

  braced() {
    const start = this.pos + 1;
    this.group();
    return this.text.slice(start, this.pos - 1);
  }

  // {…} with nested groups; \\, \{ and \} are pairs. Ends after the "}".
  group() {
    const text = this.text;
    let depth = 0;
    for (;;) {
      const c = text.charCodeAt(this.pos);
      if (c === 123) depth++;
      else if (c === 125) {
        if (--depth === 0) {
          this.pos++;
          return;
        }
      } else if (c === 92) {
        const next = text.charCodeAt(this.pos + 1);
        if (next === 92 || next === 123 || next === 125) this.pos++;
      } else if (Number.isNaN(c)) throw GIVE_UP;
      this.pos++;
    }
  }
}

// The entries of a whole file as citation.js's '@biblatex/text' parser gives
// them, or null where that parser should read the file itself.
export function readBibEntries(text) {
  try {
    return new Reader(text).entries();
  } catch (e) {
    if (e === GIVE_UP) return null;
    throw e;
  }
}
