#!/usr/bin/env python3
# The edit tests' inputs: square pages of shapes (no text, so no fonts),
# written without a cross-reference table; make-references.sh has qpdf
# repair them.
import os


def doc(pages, width=None, height=None):
    width, height = width or SIZE, height or SIZE
    objs = ["<< /Type /Catalog /Pages 2 0 R >>", None]
    kids = []
    for contents in pages:
        page = len(objs) + 1
        kids.append(f"{page} 0 R")
        refs = " ".join(f"{page + 1 + i} 0 R" for i in range(len(contents)))
        objs.append(f"<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {width} {height}] /Contents [{refs}] >>")
        for c in contents:
            objs.append(f"<< /Length {len(c)} >>\nstream\n{c}\nendstream")
    objs[1] = f"<< /Type /Pages /Kids [{' '.join(kids)}] /Count {len(pages)} >>"
    out = "%PDF-1.4\n"
    for i, o in enumerate(objs):
        out += f"{i + 1} 0 obj\n{o}\nendobj\n"
    return out + f"trailer\n<< /Size {len(objs) + 1} /Root 1 0 R >>\n%%EOF\n"


def shapes(k):
    return (f"0 g {10 + 20 * k} 10 20 100 re f "
            f"1 0 0 rg 20 {120 - 15 * k} m 130 134 l 130 {20 + 10 * k} l f")


ADDED = "0 0 1 rg 60 60 40 30 re f"  # what the test adds on top of page 1
SIZE = 144  # every page is SIZE x SIZE points


def other(k):
    return f"0 0 1 rg {20 + 30 * k} 20 30 104 re f 0 1 0 rg 72 72 {20 + 10 * k} 20 re f"


def main():
    os.chdir(os.path.dirname(os.path.abspath(__file__)))
    base = [[shapes(k)] for k in range(5)]
    with open("edit-base.pdf.in", "w") as f:
        f.write(doc(base))
    with open("edit-added.pdf.in", "w") as f:
        f.write(doc([base[0] + [ADDED]] + base[1:]))
    with open("edit-other.pdf.in", "w") as f:
        f.write(doc([[other(k)] for k in range(2)]))


# The page-assembly references (../pages) draw these shapes too.
if __name__ == "__main__":
    main()
