#!/usr/bin/env python3
# What a page of the fourteen note icons must look like, drawn as page
# content instead of annotations: each icon's drawing (read from the
# library's ../../NoteIcons.cpp) in its normal appearance colours, scaled
# from its box to the note's rectangle as a viewer shows an appearance.
# The layout and colours are those of the test (TextAnnot_test.cpp).
import os
import re
import sys

here = os.path.dirname(os.path.abspath(__file__))
source = open(os.path.join(here, "../../NoteIcons.cpp")).read()
rows = [(name, int(rid), int(w), int(h), int(order)) for name, rid, w, h, order in
        re.findall(r'\{\d+, "(/\w+)", (\d+), (\d+), (\d+), (\d)\}', source)]
drawings = {int(rid): "".join(re.findall(r'"((?:[^"\\]|\\.)*)"', body))
            for rid, body in re.findall(r'\{(\d+),\s*((?:"(?:[^"\\]|\\.)*"\s*)+)\}', source)}
assert len(rows) == 14 and len(drawings) == 14

WIDTH, HEIGHT = 700, 300


def fill(drawing, first, second):
    return drawing.replace("%s", first, 1).replace("%s", second, 1)


def note(drawing, order, colour, box, rect):
    grey = ".5 .5 .5"
    content = fill(drawing, colour, grey) if order == 1 else fill(drawing, grey, colour)
    w, h = box
    x0, y0, x1, y1 = rect
    return (f"q {(x1 - x0) / w:.10g} 0 0 {(y1 - y0) / h:.10g} {x0} {y0} cm 0 0 {w} {h} re W n\n"
            f"{content}\nQ\n")


content = ""
for k, (name, rid, w, h, order) in enumerate(rows):
    x0, y0 = 10 + (k % 7) * 98, 160 - (k // 7) * 150
    r, g = (k % 3) / 2, (k // 3 % 3) / 2
    b = 1 if k % 2 == 0 else 0.25
    colour = f"{r:.3g} {g:.3g} {b:.3g}"
    content += note(drawings[rid], order, colour, (w, h), (x0, y0, x0 + 90, y0 + 90))
# A new note where the library puts it: yellow, above the page's top left.
content += note(drawings[2006], 1, "1 1 0", (80, 70), (40, HEIGHT - 40, 140, HEIGHT + 60))
pdf = ("%PDF-1.4\n1 0 obj\n<< /Type /Catalog /Pages 2 0 R >>\nendobj\n"
       "2 0 obj\n<< /Type /Pages /Kids [3 0 R] /Count 1 >>\nendobj\n"
       f"3 0 obj\n<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {WIDTH} {HEIGHT}] /Contents 4 0 R >>\nendobj\n"
       f"4 0 obj\n<< /Length {len(content)} >>\nstream\n{content}\nendstream\nendobj\n"
       "trailer\n<< /Size 5 /Root 1 0 R >>\n%%EOF\n")
open(sys.argv[1], "w").write(pdf)
