#!/usr/bin/env python3
# Reads BibTeX files with pybtex, a reader independent of the bundle, and prints
# per entry (JSON lines): the key, the year, the first author's family name and
# the title as a reader of the typeset text sees it (pylatexenc's reading).
# Usage: pybtex-read.py <file.bib>
import json
import re
import sys
import unicodedata

import pybtex.errors
from pybtex.database import parse_file
from pylatexenc.latex2text import LatexNodes2Text, MacroTextSpec, get_default_latex_context_db

pybtex.errors.set_strict_mode(False)

# pylatexenc turns LaTeX into the text it prints; it lacks the logos and a few
# text commands that real bibliographies use.
PRINTED = {
    'TeX': 'TeX', 'LaTeX': 'LaTeX', 'LaTeXe': 'LaTeX2ε', 'BibTeX': 'BibTeX', 'AmS': 'AMS',
    'AMS': 'AMS', 'AmSTeX': 'AMS-TeX', 'AMSTeX': 'AMS-TeX', 'AmSLaTeX': 'AMS-LaTeX',
    'AMSLaTeX': 'AMS-LaTeX', 'METAFONT': 'METAFONT', 'MF': 'METAFONT', 'MP': 'METAPOST',
    'METAPOST': 'METAPOST', 'XeTeX': 'XeTeX', 'XeLaTeX': 'XeLaTeX', 'ConTeXt': 'ConTeXt',
    'eTeX': 'ε-TeX', 'PiCTeX': 'PiCTeX', 'SliTeX': 'SliTeX', 'LuaTeX': 'LuaTeX',
    'LuaLaTeX': 'LuaLaTeX', 'pdfTeX': 'pdfTeX', 'pdfLaTeX': 'pdfLaTeX',
    'slash': '/', 'emdash': '—', 'endash': '–', 'Dash': '—', 'thinspace': ' ',
}
# and prints the argument of these as it stands.
ARGUMENT = ['texttt', 'url']
CONTEXT = get_default_latex_context_db()
CONTEXT.add_context_category(
    'bibliographies', prepend=True,
    macros=[MacroTextSpec(name, simplify_repl=text) for name, text in PRINTED.items()]
    + [MacroTextSpec(name, simplify_repl='%(1)s') for name in ARGUMENT])
CONVERTER = LatexNodes2Text(latex_context=CONTEXT, math_mode='text')


def plain(latex):
    if not latex:
        return ''
    try:
        text = CONVERTER.latex_to_text(latex)
    except Exception:
        text = latex
    return re.sub(r'\s+', ' ', unicodedata.normalize('NFC', text).replace('\xa0', ' ').replace('\xad', '')).strip()


def main(path):
    data = parse_file(path, 'bibtex')
    for key, entry in data.entries.items():
        persons = entry.persons.get('author') or []
        family = ''
        if persons:
            first = persons[0]
            family = plain(' '.join(first.prelast_names + first.last_names))
        year = entry.fields.get('year', '')
        match = re.search(r'\d{4}', year)
        print(json.dumps({
            'key': key,
            'type': entry.type,
            'year': match.group(0) if match else '',
            'family': family,
            'title': ': '.join(filter(None, (plain(entry.fields.get(f, '')) for f in ('title', 'subtitle')))),
        }, ensure_ascii=False))


if __name__ == '__main__':
    main(sys.argv[1])
