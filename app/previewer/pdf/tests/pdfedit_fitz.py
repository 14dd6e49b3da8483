# Run by /usr/bin/python3 (PyMuPDF): every annotation as another reader lists
# it, one a line, in the form of pdfedit_list.js without the rectangle and
# quadrilaterals: page, subtype, contents, colour, author.
# Usage: pdfedit_fitz.py <file.pdf>
import json
import sys

import fitz

doc = fitz.open(sys.argv[1])
for page in doc:
    for annot in page.annots():
        stroke = annot.colors.get("stroke") or []
        colour = ",".join(str(round(v * 100) / 100).rstrip("0").rstrip(".") if v not in (0, 1) else str(int(v))
                          for v in stroke) or "-"
        print(page.number, annot.type[1], "contents=" + json.dumps(annot.info.get("content", ""), ensure_ascii=False),
              "color=" + colour, "author=" + json.dumps(annot.info.get("title", ""), ensure_ascii=False))
