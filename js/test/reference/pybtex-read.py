#!/usr/bin/env python3
# Reads BibTeX files with pybtex, a reader independent of the bundle, and prints
# per entry (JSON lines): the key, the year, the authors' family names and the
# title as a reader of the typeset text sees it (pylatexenc's reading), and for
# an entry with a crossref, the booktitle it inherits.
# Usage: pybtex-read.py <file.bib>
import json
import re
import sys
import unicodedata

import pybtex.errors
from pybtex.database import parse_file
from pylatexenc import latexwalker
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
    # font switches print nothing of their own
    'rm': '', 'sl': '', 'it': '', 'bf': '', 'tt': '', 'sc': '', 'sf': '', 'em': '', 'sfseries': '',
    'bfseries': '', 'itshape': '', 'slshape': '', 'scshape': '', 'ttfamily': '', 'rmfamily': '',
    'sffamily': '', 'upshape': '', 'mdseries': '', 'normalfont': '', 'tiny': '', 'small': '',
    'footnotesize': '', 'large': '', 'Large': '', 'LARGE': '', 'huge': '', 'Huge': '', 'normalsize': '',
}
# and prints the argument of these as it stands.
ARGUMENT = ['texttt', 'url', 'mbox', 'hbox']
CONTEXT = get_default_latex_context_db()
CONTEXT.add_context_category(
    'bibliographies', prepend=True,
    macros=[MacroTextSpec(name, simplify_repl=text) for name, text in PRINTED.items()]
    + [MacroTextSpec(name, simplify_repl='%(1)s') for name in ARGUMENT])


class Converter(LatexNodes2Text):
    # A control word nobody defined, with no argument after it (a file's own
    # logo, "{\TUG}"), prints its own name; pylatexenc would print nothing.
    def nodelist_to_text(self, nodelist):
        for node, after in zip(nodelist, list(nodelist[1:]) + [None]):
            if node is not None and node.isNodeType(latexwalker.LatexMacroNode):
                node._argument_follows = bool(node.nodeargd and node.nodeargd.argnlist) or (
                    after is not None and after.isNodeType(latexwalker.LatexGroupNode)
                    and bool(self.nodelist_to_text(after.nodelist).strip()))
        return super().nodelist_to_text(nodelist)

    def macro_node_to_text(self, node):
        name = node.macroname
        if (self.latex_context.get_macro_spec(name) is None and name.isalpha()
                and not getattr(node, '_argument_follows', False)):
            return name + node.macro_post_space
        return super().macro_node_to_text(node)


CONVERTER = Converter(latex_context=CONTEXT, math_mode='text')
# BibTeX's rule: a child's booktitle is its own, its parent's, or the title
# of a parent that is a whole book or proceedings.
CONTAINER_PARENTS = {'proceedings', 'book', 'collection', 'reference'}
PARTS = {'article', 'inproceedings', 'conference', 'incollection', 'inbook'}


def plain(latex):
    if not latex:
        return ''
    # BibTeX's sorting trick: the preamble defines it to print nothing.
    latex = re.sub(r'\\noopsort\s*\{[^{}]*\}', '', latex)
    try:
        text = CONVERTER.latex_to_text(latex)
    except Exception:
        text = latex
    return re.sub(r'\s+', ' ', unicodedata.normalize('NFC', text).replace('\xa0', ' ').replace('\xad', '')).strip()


def family_of(person):
    return plain(' '.join(person.prelast_names + person.last_names))


def container_of(data, entry):
    """The journal or booktitle a crossref child gets, or None for entries
    without a parent or of a type that is not a part of something."""
    ref = entry.fields.get('crossref')
    kind = entry.type.lower()
    if not ref or ref not in data.entries or kind not in PARTS:
        return None
    parent = data.entries[ref]
    field = 'journal' if kind == 'article' else 'booktitle'
    own = entry.fields.get(field) or parent.fields.get(field)
    if own:
        sub = entry.fields.get('booksubtitle') or parent.fields.get('booksubtitle') if field == 'booktitle' else ''
        return joined(own, sub)
    if field == 'booktitle' and parent.type.lower() in CONTAINER_PARENTS:
        return joined(parent.fields.get('title'), parent.fields.get('subtitle'))
    return ''


def joined(title, subtitle):
    # BibLaTeX's subtitles follow their titles after a colon.
    return ': '.join(filter(None, (plain(title or ''), plain(subtitle or ''))))


def main(path):
    data = parse_file(path, 'bibtex')
    for key, entry in data.entries.items():
        persons = entry.persons.get('author') or []
        families = [family_of(p) for p in persons]
        year = plain(entry.fields.get('year', ''))
        match = re.search(r'\d{4}', year)
        print(json.dumps({
            'key': key,
            'type': entry.type,
            'year': match.group(0) if match else '',
            'family': families[0] if families else '',
            'families': families,
            'title': ': '.join(filter(None, (plain(entry.fields.get(f, '')) for f in ('title', 'subtitle')))),
            'container': container_of(data, entry),
        }, ensure_ascii=False))


if __name__ == '__main__':
    main(sys.argv[1])
