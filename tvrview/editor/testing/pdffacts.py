#!/usr/bin/env python3
"""What the editor's tests check in a saved document, as qpdf and pdftotext
read it: python3 pdffacts.py FILE. One line per fact:

  check ok|failed            qpdf --check's verdict
  page N rotate R text T     each page in order (N from 1): its effective
                             /Rotate and the first line of its text
  outline D title T page P   each outline item depth first (D its depth
                             from 0, P its destination page from 1, 0 none)
  annot N SUBTYPE rect X1 Y1 X2 Y2 name NAME open O color C contents T
                             each annotation of page N in /Annots order
"""
import json, subprocess, sys

path = sys.argv[1]
check = subprocess.run(["qpdf", "--check", path], capture_output=True, text=True)
print("check", "ok" if check.returncode == 0 and "No syntax or stream encoding errors" in check.stdout else "failed")
data = json.loads(subprocess.run(["qpdf", "--json", path], capture_output=True, text=True).stdout)
objects = data["qpdf"][1]

def obj(ref):
    if not isinstance(ref, str) or not ref.endswith(" R"):
        return ref
    v = objects.get("obj:" + ref, {})
    return v.get("value", v.get("stream", {}).get("dict"))

def num(v):
    v = obj(v)
    return ("%g" % v) if isinstance(v, (int, float)) else "-"

def text(v):
    v = obj(v)
    if isinstance(v, str):
        return v[2:] if v.startswith("u:") or v.startswith("b:") else v
    return ""

def inherited(page, key):
    while page is not None:
        if key in page:
            return obj(page[key])
        page = obj(page.get("/Parent"))
    return None

page_refs = [p["object"] for p in data["pages"]]
for i, ref in enumerate(page_refs):
    page = obj(ref)
    rotate = inherited(page, "/Rotate") or 0
    first = subprocess.run(["pdftotext", "-f", str(i + 1), "-l", str(i + 1), path, "-"], capture_output=True,
                           text=True).stdout.strip().split("\n")[0]
    print("page", i + 1, "rotate", rotate, "text", first)

def outline(items, depth):
    for item in items:
        print("outline", depth, "title", text(obj(item["object"]).get("/Title")), "page",
              item.get("destpageposfrom1") or 0)
        outline(item.get("kids", []), depth + 1)

outline(data.get("outlines", []), 0)

for i, ref in enumerate(page_refs):
    annots = obj(obj(ref).get("/Annots")) or []
    for a in annots:
        v = obj(a) or {}
        rect = [num(x) for x in (obj(v.get("/Rect")) or [])]
        popup = obj(v.get("/Popup")) if "/Popup" in v else None
        is_open = popup.get("/Open") if isinstance(popup, dict) else None
        colour = " ".join(num(x) for x in (obj(v.get("/C")) or [])) or "-"
        print("annot", i + 1, v.get("/Subtype"), "rect", " ".join(rect), "name", v.get("/Name", "-"),
              "open", "-" if is_open is None else str(is_open).lower(), "color", colour,
              "contents", text(v.get("/Contents")))
