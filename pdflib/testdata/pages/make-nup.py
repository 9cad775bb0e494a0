#!/usr/bin/env python3
# What N-up of ../edits/edit-base.pdf must look like, drawn without form
# XObjects: each page's shapes under a "cm" that places it in its cell,
# clipped to the page. Written without a cross-reference table;
# make-references.sh has qpdf repair the files and pdftoppm render them.
import importlib.util
import os
import sys

here = os.path.dirname(os.path.abspath(__file__))
spec = importlib.util.spec_from_file_location("inputs", os.path.join(here, "../edits/make-inputs.py"))
inputs = importlib.util.module_from_spec(spec)
spec.loader.exec_module(inputs)

GRIDS = {2: (2, 1), 4: (2, 2), 6: (3, 2), 8: (4, 2), 9: (3, 3), 16: (4, 4)}


def number(v):
    # The library writes zeros as integers and other numbers with three decimals.
    return "0" if v == 0 else f"{v:.3f}"


def sheets(width, height, per_sheet, margin, border, pages=5):
    columns, rows = GRIDS.get(per_sheet, (1, 1))
    if height > width and columns != rows:
        columns, rows = rows, columns
    n = columns * rows
    w = h = inputs.SIZE
    s = min(width / (width + margin * columns * 2) * (width / w / columns),
            height / (height + margin * rows * 2) * (height / h / rows))
    out = []
    for i in range(pages):
        if i % n == 0:
            out.append("")
        a = i % n
        column, row = a % columns, a // columns
        x = margin + width * column / columns
        y = margin + (height - height * (row + 1) / rows)
        form = inputs.shapes(i) + "\n"
        if border >= 0:
            form = "q\n" + form + f"Q 1 g\n{border} w\n0 0 {w} {h} re S\n"
        out[-1] += (f"q {number(s)} 0 0 {number(s)} {number(x)} {number(y)} cm "
                    f"0 0 {w} {h} re W n\n{form}Q\n")
    return out


if __name__ == "__main__":
    # name width height pages-per-sheet margin border
    name, width, height, per_sheet, margin, border = sys.argv[1], *map(int, sys.argv[2:7])
    with open(name, "w") as f:
        f.write(inputs.doc([[c] for c in sheets(width, height, per_sheet, margin, border)], width, height))
