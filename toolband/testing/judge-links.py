#!/usr/bin/env python3
"""Host-side judgements of a printed page for the band's print test.

  judge-links.py links FILE.pdf     one line per link annotation, from qpdf's
                                    JSON: "URI x0 y0 x1 y1" or "GoTo x0 y0 x1 y1"
  judge-links.py boxes FILE.ppm DPI RRGGBB...
                                    per colour the bounding box of its pixels in
                                    PDF points ("RRGGBB x0 y0 x1 y1", or
                                    "RRGGBB none")
  judge-links.py differ A.ppm B.ppm the number of pixels that differ
"""
import json
import subprocess
import sys


def links(path):
    out = subprocess.run(["qpdf", "--json=2", "--json-key=qpdf", path], check=True,
                         capture_output=True, text=True).stdout
    objects = json.loads(out)["qpdf"][1]

    def value(v):
        # An indirect reference "n 0 R" is looked up.
        while isinstance(v, str) and v.endswith(" R"):
            v = objects.get("obj:" + v, {}).get("value")
        return v

    for key in sorted(objects, key=lambda k: int(k.split()[0][4:]) if k.startswith("obj:") else -1):
        o = objects[key].get("value") if isinstance(objects[key], dict) else None
        if not isinstance(o, dict) or o.get("/Subtype") != "/Link":
            continue
        rect = " ".join("%.2f" % float(value(x)) for x in value(o["/Rect"]))
        action = value(o.get("/A"))
        if isinstance(action, dict) and "/URI" in action:
            uri = value(action["/URI"])
            print("%s %s" % (uri[2:] if uri.startswith(("u:", "b:")) else uri, rect))
        else:
            print("GoTo %s" % rect)


def read_ppm(path):
    data = open(path, "rb").read()
    fields, pos = [], 0
    while len(fields) < 4:
        while data[pos:pos + 1].isspace():
            pos += 1
        if data[pos:pos + 1] == b"#":
            pos = data.index(b"\n", pos) + 1
            continue
        end = pos
        while not data[end:end + 1].isspace():
            end += 1
        fields.append(data[pos:end])
        pos = end
    assert fields[0] == b"P6", path
    return int(fields[1]), int(fields[2]), data[pos + 1:]


def boxes(path, dpi, colours):
    w, h, px = read_ppm(path)
    scale = 72.0 / dpi
    for c in colours:
        want = bytes.fromhex(c)
        xs, ys = [], []
        start = px.find(want)
        while start >= 0:
            if start % 3 == 0:
                i = start // 3
                xs.append(i % w)
                ys.append(i // w)
            start = px.find(want, start + 1)
        if not xs:
            print("%s none" % c)
            continue
        print("%s %.2f %.2f %.2f %.2f" % (c, min(xs) * scale, (h - max(ys) - 1) * scale,
                                          (max(xs) + 1) * scale, (h - min(ys)) * scale))


def differ(a, b):
    wa, ha, pa = read_ppm(a)
    wb, hb, pb = read_ppm(b)
    if (wa, ha) != (wb, hb):
        print("sizes %dx%d %dx%d" % (wa, ha, wb, hb))
        return
    print(sum(1 for i in range(0, len(pa), 3) if pa[i:i + 3] != pb[i:i + 3]))


if __name__ == "__main__":
    if sys.argv[1] == "links":
        links(sys.argv[2])
    elif sys.argv[1] == "boxes":
        boxes(sys.argv[2], float(sys.argv[3]), sys.argv[4:])
    else:
        differ(sys.argv[2], sys.argv[3])
