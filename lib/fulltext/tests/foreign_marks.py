#!/usr/bin/python3
"""Marks a real PDF as another reader would and reads the marks back.

Usage: foreign_marks.py SOURCE OUTDIR ROTATE [MARKS]

Adds about MARKS (24) text markups with PyMuPDF to pages of SOURCE: single words, runs
of words, runs across one and two line breaks, and runs whose two
quadrilaterals meet where the font changes; full-height and tight ones, each
with its own colour, note, author and date. Writes OUTDIR/marked.pdf and,
when ROTATE is not 0, OUTDIR/turned.pdf (a copy turned by `qpdf --rotate`).
Then reads every mark of every written file back from the file alone, with
PyMuPDF's own text extraction: the characters whose box centre lies in one of
the mark's quadrilaterals, line by line in PyMuPDF's order. Writes the
readings to OUTDIR/marks.json (PyMuPDF prints notices on standard output).
"""

import json
import os
import subprocess
import sys

import fitz

# Forms of the PDF date grammar readers write, with the instant each means.
DATES = [
    ("D:20130810213228Z00'00'", "2013-08-10T21:32:28Z"),
    ("D:20240102030405-08'00", "2024-01-02T11:04:05Z"),
    ("D:20240102030405+05'30'", "2024-01-01T21:34:05Z"),
    ("D:20201231235959Z", "2020-12-31T23:59:59Z"),
    ("D:20210615120000", "2021-06-15T12:00:00Z"),
    ("D:20190301090807+01'00'", "2019-03-01T08:08:07Z"),
]
AUTHORS = ["Ann Reader", "Zoë Çelik", "R. Marker", "李 明"]
TYPES = ["Highlight", "Underline", "StrikeOut", "Squiggly"]
# A quarter and more of the marks run across line breaks.
KINDS = ["word", "words", "break", "font", "words", "break3", "word", "break"]


# Debian's PyMuPDF 1.21 loses track of its objects when a page or an
# annotation is freed before the next page loads: all are kept to the end.
KEPT = []


def text_lines(page):
    """The page's horizontal lines: (bbox, chars), chars as (c, bbox, font)."""
    out = []
    for block in page.get_text("rawdict")["blocks"]:
        for line in block.get("lines", []):
            if abs(line["dir"][0] - 1) > 1e-3 or abs(line["dir"][1]) > 1e-3:
                continue
            chars = []
            for span in line["spans"]:
                for ch in span["chars"]:
                    chars.append((ch["c"], fitz.Rect(ch["bbox"]), span["font"]))
            if len(chars) >= 12 and sum(not c[0].isspace() for c in chars) >= 8:
                out.append((fitz.Rect(line["bbox"]), chars, block["number"]))
    return out


def words_of(chars):
    """Index ranges [first, last] of the runs of non-space characters."""
    out, start = [], None
    for i, (c, _, _) in enumerate(chars):
        if c.isspace():
            if start is not None:
                out.append((start, i - 1))
            start = None
        elif start is None:
            start = i
    if start is not None:
        out.append((start, len(chars) - 1))
    return out


def median(values):
    values = sorted(values)
    return values[len(values) // 2]


def quad(line_box, chars, first, last, tight):
    """Over the characters first to last, as high as most of the line's
    characters: a tall symbol would reach into the next line."""
    x0, x1 = chars[first][1].x0, chars[last][1].x1
    boxes = [box for c, box, _ in chars if not c.isspace()] or [line_box]
    y0, y1 = median(b.y0 for b in boxes), median(b.y1 for b in boxes)
    if tight:
        middle, half = (y0 + y1) / 2, (y1 - y0) * 0.35
        y0, y1 = middle - half, middle + half
    return fitz.Rect(x0, y0, x1, y1).quad


def follows(upper, lower):
    """lower is the next line of the same column, below upper."""
    u, l = upper[0], lower[0]
    return l.y0 >= u.y1 - 0.3 * u.height and l.y0 - u.y1 < 1.5 * u.height and abs(l.x0 - u.x0) < 3 * u.height


def make_mark(kind, lines, at, tight, seq):
    """Quadrilaterals of one mark starting at lines[at], and the lines used."""
    box, chars, _ = lines[at]
    words = words_of(chars)
    if len(words) < 3:
        return None, 1
    n = len(words)
    if kind == "word":
        w = words[(seq * 3 + 1) % (n - 1) + 1 if n > 2 else 0]
        return [quad(box, chars, w[0], w[1], tight)], 1
    if kind == "words":
        first = seq % max(1, n - 3)
        last = min(n - 1, first + 1 + seq % 3)
        return [quad(box, chars, words[first][0], words[last][1], tight)], 1
    if kind in ("break", "break3"):
        count = 3 if kind == "break3" else 2
        if at + count > len(lines) or not all(follows(lines[at + k], lines[at + k + 1]) for k in range(count - 1)):
            return None, 1
        quads = []
        for k in range(count):
            b, cs, _ = lines[at + k]
            ws = words_of(cs)
            if len(ws) < 2:
                return None, 1
            take = 1 + (seq + k) % 3
            if k == 0:
                quads.append(quad(b, cs, ws[max(0, len(ws) - take)][0], ws[-1][1], tight))
            elif k == count - 1:
                quads.append(quad(b, cs, ws[0][0], ws[min(len(ws), take) - 1][1], tight))
            else:
                quads.append(quad(b, cs, ws[0][0], ws[-1][1], tight))
        return quads, count
    if kind == "font":
        # Two quadrilaterals meeting where one font gives way to another.
        for i in range(2, len(chars) - 2):
            if chars[i][2] != chars[i - 1][2] and not chars[i][0].isspace() and not chars[i - 1][0].isspace():
                first, last = max(0, i - 4), min(len(chars) - 1, i + 3)
                meet = chars[i][1].x0
                left = quad(box, chars, first, i - 1, tight)
                right = quad(box, chars, i, last, tight)
                left = fitz.Rect(left.rect.x0, left.rect.y0, meet, left.rect.y1).quad
                right = fitz.Rect(meet, right.rect.y0, right.rect.x1, right.rect.y1).quad
                return [left, right], 1
        return make_mark("words", lines, at, tight, seq)
    raise ValueError(kind)


def mark_pages(document, wanted):
    """About wanted marks, at most eight a page, on pages spread through the
    document; returns how many were made."""
    candidates = [n for n in range(len(document)) if len(text_lines(document[n])) >= 10]
    if not candidates:
        candidates = [n for n in range(len(document)) if text_lines(document[n])]
    pages = max(1, -(-wanted // 8))
    per_page = max(8, -(-wanted // max(1, len(candidates))))
    step = max(1, len(candidates) // pages)
    chosen = candidates[::step]
    chosen += [n for n in candidates if n not in chosen]
    seq = 0
    for number in chosen:
        if seq >= wanted:
            break
        page = document[number]
        lines = text_lines(page)
        at, made = 0, 0
        while at < len(lines) and made < per_page and seq < wanted:
            kind = KINDS[seq % len(KINDS)]
            quads, used = make_mark(kind, lines, at, tight=(seq // 2) % 2 == 1, seq=seq)
            if quads is None:
                # Not possible here: try the same kind on the next line.
                at += 1
                continue
            kind_name = TYPES[seq % len(TYPES)]
            annot = {
                "Highlight": page.add_highlight_annot,
                "Underline": page.add_underline_annot,
                "StrikeOut": page.add_strikeout_annot,
                "Squiggly": page.add_squiggly_annot,
            }[kind_name](quads=quads)
            colour = ((seq * 53) % 256 / 255, (seq * 101 + 40) % 256 / 255, (seq * 29 + 90) % 256 / 255)
            annot.set_colors(stroke=colour)
            annot.set_info(content=f"note {seq}: {kind}", title=AUTHORS[seq % len(AUTHORS)],
                           modDate=DATES[seq % len(DATES)][0])
            annot.update()
            KEPT.extend((page, annot))
            seq += 1
            made += 1
            at += used + 1
    return seq


def contains(q, point):
    """point inside the quadrilateral q, whatever order its corners come in."""
    corners = [q.ul, q.ur, q.lr, q.ll]
    signs = []
    for k in range(4):
        a, b = corners[k], corners[(k + 1) % 4]
        signs.append((b.x - a.x) * (point.y - a.y) - (b.y - a.y) * (point.x - a.x))
    return all(s >= 0 for s in signs) or all(s <= 0 for s in signs)


def read_marks(path, dates):
    document = fitz.open(path)
    out = []
    for number in range(len(document)):
        page = document[number]
        annots = list(page.annots())
        KEPT.append(page)
        KEPT.extend(annots)
        if not annots:
            continue
        reading = []
        for block in page.get_text("rawdict")["blocks"]:
            for line in block.get("lines", []):
                reading.append([(ch["c"], fitz.Rect(ch["bbox"])) for span in line["spans"] for ch in span["chars"]])
        for annot in annots:
            v = annot.vertices
            # Only the marks made here: the file may have annotations of its own.
            if not v or not annot.info["content"].startswith("note "):
                continue
            quads = [fitz.Quad(v[k:k + 4]) for k in range(0, len(v), 4)]
            lines = []
            for line in reading:
                taken = "".join(c for c, box in line
                                if any(contains(q, (box.tl + box.br) / 2) for q in quads))
                if taken.strip():
                    lines.append(taken)
            info = annot.info
            out.append({
                "page": page.number,
                "type": annot.type[1],
                "contents": info["content"],
                "author": info["title"],
                "date": dates.get(info["modDate"], ""),
                "color": list(annot.colors["stroke"]),
                "quads": len(quads),
                "lines": lines,
            })
    return out


def main():
    source, outdir, rotate = sys.argv[1], sys.argv[2], int(sys.argv[3])
    wanted = int(sys.argv[4]) if len(sys.argv) > 4 else 24
    document = fitz.open(source)
    if document.needs_pass:
        sys.exit(f"{source}: needs a password")
    count = mark_pages(document, wanted)
    if count == 0:
        sys.exit(f"{source}: no page with enough text to mark")
    marked = os.path.join(outdir, "marked.pdf")
    document.save(marked)
    document.close()
    files = [(marked, 0)]
    if rotate:
        turned = os.path.join(outdir, "turned.pdf")
        subprocess.run(["qpdf", f"--rotate=+{rotate}:1-z", marked, turned], check=True)
        files.append((turned, rotate))
    dates = dict(DATES)
    readings = [{"file": path, "rotate": turn, "marks": read_marks(path, dates)} for path, turn in files]
    with open(os.path.join(outdir, "marks.json"), "w", encoding="utf-8") as out:
        json.dump(readings, out, ensure_ascii=False)


if __name__ == "__main__":
    main()
