# The replay fuzz target's seed corpus (fuzz-replay/): pieces cut at lines
# "==", the first two the entries of pages 3 and 4, then objects 5, 6, ...
# One seed holds a real page's content: the decoded first content stream of
# the PDF library's corpus file gs-logo.pdf, taken with qpdf.
import json
import os
import subprocess
import zlib

here = os.path.dirname(os.path.abspath(__file__))
out = os.path.join(here, "fuzz-replay")
os.makedirs(out, exist_ok=True)


def seed(name, *parts):
    with open(os.path.join(out, name), "wb") as f:
        f.write(b"\n==\n".join(p if isinstance(p, bytes) else p.encode("latin-1") for p in parts))


def form(resources, content):
    return "<< /Type /XObject /Subtype /Form /BBox [0 0 9 9] %s >>stream\n%s" % (resources, content)


seed("self-drawing-form",
     "/Resources << /XObject << /F 5 0 R >> >> /Contents 6 0 R",
     "/Resources << /XObject << /A 7 0 R >> >> /Contents 9 0 R",
     form("/Resources << /XObject << /F 5 0 R >> >>", "q 1 0 0 1 1 1 cm /F Do Q"),
     "<< >>stream\nq /F Do Q 0 0 m 1 1 l S",
     form("/Resources << /XObject << /B 8 0 R >> >>", "/B Do"),
     form("/Resources << /XObject << /A 7 0 R >> >>", "0 0 1 rg /A Do"),
     "<< >>stream\n/A Do f*")

forms = []
names = ""
seq = ""
for i in range(12):
    nxt = "/Resources << /XObject << /N %d 0 R >> >>" % (8 + i) if i < 11 else ""
    forms.append(form(nxt, "/N Do %d %d m %d 0 l f*" % (i, i, i)))
for i in range(12):
    names += "/S%d %d 0 R " % (i, 8 + i)
    seq += "/S%d Do " % i
seed("many-forms",
     "/Resources 5 0 R /Contents 6 0 R",
     "/Resources 5 0 R /Contents [6 0 R 7 0 R]",
     "<< /XObject << /N 8 0 R %s>> >>" % names,
     "<< >>stream\nq /N Do Q " + seq,
     "<< >>stream\n" + seq,
     *forms)

lookup = "<< >>stream\n" + "\xff\x00\x00\x00\xff\x00"
seed("indexed-out-of-range",
     "/Resources << /XObject << /A 5 0 R /B 6 0 R /C 7 0 R /D 9 0 R >> >> /Contents 8 0 R",
     "/Resources << /XObject << /A 5 0 R >> >> /Contents 8 0 R",
     "<< /Type /XObject /Subtype /Image /Width 4 /Height 2 /BitsPerComponent 8 "
     "/ColorSpace [/Indexed /DeviceRGB 1 10 0 R] >>stream\n\x00\x01\x02\xff\x07\x00\x01\x80",
     "<< /Type /XObject /Subtype /Image /Width 4 /Height 2 /BitsPerComponent 4 "
     "/ColorSpace [/Indexed /DeviceRGB 1 10 0 R] >>stream\n\x01\x23\x45\x67",
     "<< /Type /XObject /Subtype /Image /Width 4 /Height 2 /BitsPerComponent 8 "
     "/ColorSpace [/Indexed /DeviceRGB 300 10 0 R] >>stream\n\x01\x02",
     "<< >>stream\nq /A Do Q q /B Do Q q /C Do Q /D Do "
     "q BI /W 2 /H 1 /BPC 8 /CS [/Indexed /DeviceRGB 1 10 0 R] ID \x00\x09 EI Q",
     "<< /Type /XObject /Subtype /Image /Width 2 /Height 1 /BitsPerComponent 8 "
     "/ColorSpace [/ICCBased 11 0 R] >>stream\n\x10\x20",
     lookup,
     "<< /N 1 /Alternate [/ICCBased 11 0 R] >>stream\nprofile")

seed("shared-first-streams",
     "/Contents [5 0 R 6 0 R]",
     "/Contents [5 0 R 7 0 R]",
     "<< >>stream\n1 0 0 rg 0 0 m 9 0 l 9 9 l f* q",
     "<< /Filter /FlateDecode >>stream\n".encode("latin-1") + zlib.compress(b"Q 1 1 m 2 2 l f* 0 0 1 1 re f"),
     "<< /Length 8 0 R >>stream\nQ 3 3 m f* f")

seed("unbalanced-q",
     "/Contents 5 0 R",
     "/Contents 6 0 R",
     "<< >>stream\nQ Q 2 0 0 2 0 0 cm Q q q 1 0 0 rg Q Q Q Q 0 0 m 1 1 l S q",
     "<< >>stream\nQ BT 14 TL T* ET Q W n Q q Q")

seed("text-and-dashes",
     "/Resources << /Font << /F1 6 0 R /F2 99 0 R >> >> /Contents 5 0 R",
     "/Contents 5 0 R",
     "<< >>stream\nBT /F1 12 Tf 1 0 0 1 50 700 Tm (a\\051b\\\\c\\n) Tj [(x) -250 (y) /z 5] TJ "
     "1 2 (q) \" (w) ' 14 TL T* 5 -12 TD 2.6 Tr 50 Tz 1 Tc 2 Tw 3 Ts <414243> Tj ET "
     "[3 1 2] 0.5 d [] 0 d 2 w 1 J 2 j 10 M 0 1 0 0 k 1 0 0 0 K .5 g 1 G 1 0 0 RG "
     "/ABCDEFGHIJKLMNOPQRS 9 Tf 1 2 m",
     "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>")

seed("inline-images",
     "/Contents 5 0 R",
     "/Contents 6 0 R",
     "<< >>stream\nq BI /W 2 /H 2 /BPC 1 /CS /G ID \x80\x40 EI Q "
     "q BI /W 1 /H 1 /BPC 8 /CS /RGB /F /A85 ID If0~>EI Q q BI /W 3 /H 1 /BPC 8 /CS /G ID EIxEI EI Q",
     "<< >>stream\nq BI /W 1 /H 1 /BPC 8 /CS /G /F /Fl ID xyz EI Q q BI /W 1 ID x EI BT ET")

shading = ("<< /FunctionType 3 /Domain [0 1] /Bounds [0.5] /Encode [0 1 1 0] /Functions ["
           "<< /FunctionType 2 /Domain [0 1] /C0 [1 0 0] /C1 [0 0 1] /N 1 >> "
           "<< /FunctionType 2 /Domain [0 1] /C0 [0 1 0] /C1 [1 1 1] /N 3 >>] >>")
seed("shadings-and-annotations",
     "/Resources << /Shading << /A 7 0 R /R 8 0 R >> /Pattern << /P 9 0 R >> >> /Contents 5 0 R "
     "/Annots [10 0 R 11 0 R 12 0 R]",
     "/Resources << /Shading << /A 8 0 R >> >> /Contents 6 0 R /Annots 13 0 R",
     "<< >>stream\n/A sh q 0 0 9 9 re W n /R sh Q /Pattern cs /P scn 0 0 m 9 0 l 9 9 l f "
     "/Pattern CS /P SCN 2 w 0 0 m 9 9 l S /Nope sh",
     "<< >>stream\n0.5 0 0 2 1 1 cm /A sh BI /W 3 /H 1 /BPC 8 /CS /G /F [/AHx /RL] ID 02616263 80> EI",
     "<< /ShadingType 2 /ColorSpace /DeviceRGB /Coords [0 0 9 9] /Extend [true false] /Function " + shading + " >>",
     "<< /ShadingType 3 /ColorSpace /DeviceGray /Coords [4 4 0 4 4 0] /BBox [1 1 8 8] "
     "/Function [<< /FunctionType 2 /C0 [0] /C1 [1] /N 1 >>] >>",
     "<< /PatternType 2 /Matrix [1 0 0 1 2 2] /Shading << /ShadingType 3 /ColorSpace /DeviceRGB "
     "/Coords [0 0 1 5 5 3] /Background [0 1 0] /Function " + shading + " >> >>",
     "<< /Type /Annot /Subtype /Square /Rect [1 1 8 8] /AP << /N 14 0 R >> >>",
     "<< /Type /Annot /Subtype /Widget /Rect [8 8 1 1] /AS /On /AP << /N << /On 14 0 R /Off 15 0 R >> >> >>",
     "<< /Type /Annot /Subtype /Square /F 2 /Rect [0 0 9 9] /AP << /N 14 0 R >> >>",
     "[10 0 R 5 0 R 99 0 R]",
     form("/Matrix [0 1 -1 0 9 0]", "1 0 0 rg 0 0 9 9 re f /A sh"),
     form("/Resources << /XObject << /Self 15 0 R >> >>", "/Self Do"))



def packed(fields):
    """(value, bits) fields packed most significant bit first; (None, 0) pads to a byte."""
    out, acc, used = bytearray(), 0, 0
    for value, bits in fields:
        if value is None:
            bits = (8 - used % 8) % 8
            value = 0
        for i in range(bits - 1, -1, -1):
            acc = (acc << 1) | ((value >> i) & 1)
            used += 1
            if used % 8 == 0:
                out.append(acc)
                acc = 0
    if used % 8:
        out.append(acc << (8 - used % 8))
    return bytes(out)


def mesh(dict_entries, fields):
    return b"<< " + dict_entries.encode("latin-1") + b" >>stream\n" + packed(fields)


rgb_decode = "/Decode [0 9 0 9 0 1 0 1 0 1]"
bits8 = "/BitsPerCoordinate 8 /BitsPerComponent 8 /BitsPerFlag 8 "
free_form = [(0, 8), (0, 8), (0, 8), (255, 8), (0, 8), (0, 8),
             (0, 8), (255, 8), (0, 8), (0, 8), (255, 8), (0, 8),
             (0, 8), (0, 8), (255, 8), (0, 8), (0, 8), (255, 8),
             (1, 8), (255, 8), (255, 8), (9, 8), (9, 8), (9, 8),
             (2, 8), (128, 8), (0, 8)]  # cut inside its last vertex
coons = [(0, 8)] + [(v, 8) for v in (0, 0, 0, 80, 0, 170, 0, 255, 80, 255, 170, 255, 255, 255,
                                      255, 170, 255, 80, 255, 0, 170, 0, 80, 0)] + \
        [(v, 8) for v in (255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0)] + \
        [(3, 8)] + [(v, 8) for v in range(0, 200, 12)] + [(200, 8)] * 6
tensor = [(0, 2)] + [(v * 4369, 16) for v in range(32)] + [(t, 4) for t in (0, 5, 15, 9)] + [(None, 0)] + \
         [(1, 2)] + [(v * 2000, 16) for v in range(24)]
# Mesh shadings: free-form triangles cut inside a vertex, a lattice of a
# parameter with padded vertices, Coons patches sharing an edge (flag 3) and
# one cut short, a tensor patch with 2-bit flags and 4-bit parameters, a
# function-based shading through a sampled function of two inputs, and a
# lattice of one vertex a row; page 4 puts them in patterns turned and clipped.
seed("mesh-shadings",
     "/Resources 5 0 R /Contents 6 0 R",
     "/Resources 5 0 R /Contents 7 0 R",
     "<< /Shading << /F 8 0 R /L 9 0 R /C 10 0 R /T 11 0 R /S 12 0 R /B 13 0 R >> "
     "/Pattern << /P 14 0 R /Q 15 0 R >> >>",
     "<< >>stream\n/F sh /L sh /C sh /T sh /S sh /B sh",
     "<< >>stream\nq 0.7 0.7 -0.7 0.7 4 0 cm 1 1 7 7 re W n /Pattern cs /P scn 0 0 9 9 re f Q "
     "/Pattern CS /Q SCN 3 w 0 0 m 9 9 l S",
     mesh("/ShadingType 4 /ColorSpace /DeviceRGB " + bits8 + rgb_decode, free_form),
     mesh("/ShadingType 5 /ColorSpace /DeviceGray /BitsPerCoordinate 4 /BitsPerComponent 2 /VerticesPerRow 3 "
          "/Decode [0 9 0 9 0 1] /Function << /FunctionType 2 /Domain [0 1] /C0 [0] /C1 [1] /N 2 >>",
          [f for i in range(9) for f in ((i % 3 * 7, 4), (i // 3 * 7, 4), (i % 4, 2), (None, 0))]),
     mesh("/ShadingType 6 /ColorSpace /DeviceRGB " + bits8 + "/Decode [0 9 0 9 0 1 0 1 0 1]", coons),
     mesh("/ShadingType 7 /ColorSpace /DeviceRGB /BitsPerCoordinate 16 /BitsPerComponent 4 /BitsPerFlag 2 "
          "/Decode [-2 11 -2 11 0 1] /Function [<< /FunctionType 2 /C0 [0] /C1 [1] /N 1 >> "
          "<< /FunctionType 2 /C0 [1] /C1 [0] /N 1 >> << /FunctionType 2 /C0 [0.5] /C1 [0.5] /N 1 >>]",
          tensor),
     "<< /ShadingType 1 /ColorSpace /DeviceRGB /Domain [0 1 0 1] /Matrix [9 0 0 9 0 0] /Function 16 0 R >>",
     mesh("/ShadingType 5 /ColorSpace /DeviceRGB /BitsPerCoordinate 8 /BitsPerComponent 8 /VerticesPerRow 1 "
          + rgb_decode, [(1, 8)] * 20),
     "<< /PatternType 2 /Shading 10 0 R /Matrix [0.5 0 0 0.5 1 1] >>",
     "<< /PatternType 2 /Shading 11 0 R >>",
     b"<< /FunctionType 0 /Domain [0 1 0 1] /Range [0 1 0 1 0 1] /Size [2 2] /BitsPerSample 8 >>stream\n"
     b"\xff\x00\x00\x00\xff\x00\x00\x00\xff\xff\xff")

content = subprocess.run(
    ["qpdf", "--show-object=5", "--filtered-stream-data",
     os.path.join(here, "..", "..", "..", "pdflib", "testdata", "corpus", "gs-logo.pdf")],
    check=True, capture_output=True).stdout
seed("real-page",
     "/Resources << /ColorSpace << /R8 7 0 R >> >> /Contents 5 0 R",
     "/Contents [5 0 R 6 0 R]",
     b"<< >>stream\n" + content,
     "<< >>stream\nq 0.5 g 0 0 100 100 re f Q",
     "[/ICCBased 8 0 R]",
     "<< /N 3 >>stream\nprofile")


def font_program(pdf, font_name):
    """The decoded /FontFile3 of the descriptor named font_name, with qpdf."""
    path = os.path.join(here, "..", "..", "..", "pdflib", "testdata", "corpus", pdf)
    info = json.loads(subprocess.run(["qpdf", "--json", path], check=True, capture_output=True).stdout)
    for value in info["qpdf"][1].values():
        d = value.get("value")
        if isinstance(d, dict) and d.get("/FontName") == font_name:
            number = d["/FontFile3"].split()[0]
            return subprocess.run(["qpdf", "--show-object=" + number, "--filtered-stream-data", path],
                                  check=True, capture_output=True).stdout
    raise SystemExit("no font " + font_name)


cmap = ("/CIDInit /ProcSet findresource begin 12 dict begin begincmap "
        "1 begincodespacerange <00> <FF> endcodespacerange "
        "2 beginbfchar <41> <0061> <42> <00660069> endbfchar "
        "1 beginbfrange <43> <45> [<0063> <0064>] endbfrange endcmap end end")
# Page 3: an embedded CFF program from the corpus (WinAnsi), /Differences
# with a ToUnicode CMap, a standard font, a broken CMap, a program FreeType
# refuses, a subset name that no system font has. Page 4: the same fonts
# turned, spaced and clipped.
seed("fonts",
     "/Resources 5 0 R /Contents 6 0 R",
     "/Resources 5 0 R /Contents 7 0 R",
     "<< /Font << /F1 8 0 R /F2 9 0 R /F3 10 0 R /F4 11 0 R /F5 12 0 R /F6 13 0 R >> >>",
     "<< >>stream\nBT /F1 12 Tf 10 80 Td (Times) Tj /F2 9 Tf 0 -12 Td (ABCDE) Tj /F3 14 Tf [(H) -500 (e)] TJ "
     "/F4 10 Tf (x) Tj /F5 10 Tf (y) Tj /F6 30 Tf 3 Tr (z\\000z) Tj ET",
     "<< >>stream\nq 0 0 50 50 re W n 20 20 m 90 20 l 50 90 l h W* n BT 0 1 -1 0 50 10 Tm /F1 20 Tf 2 Tc 5 Tw "
     "3 Ts (Ti mes) Tj 2 0 0.5 2 0 0 Tm /F3 4 Tf (small) Tj /F3 900 Tf (B) Tj ET Q",
     "<< /Type /Font /Subtype /Type1 /BaseFont /CEIPPN+Times-Italic /Encoding /WinAnsiEncoding "
     "/FontDescriptor 14 0 R >>",
     "<< /Type /Font /Subtype /Type1 /BaseFont /X /Encoding << /Differences [65 /A /B /fi 300 /C] >> "
     "/ToUnicode 15 0 R /FirstChar 65 /LastChar 69 /Widths [500 500 500] >>",
     "<< /Type /Font /Subtype /TrueType /BaseFont /Helvetica,Bold /Encoding /WinAnsiEncoding >>",
     "<< /Type /Font /Subtype /TrueType /BaseFont /Y /ToUnicode 16 0 R >>",
     "<< /Type /Font /Subtype /TrueType /BaseFont /Z /FontDescriptor 17 0 R /FirstChar -3 /LastChar 70000 "
     "/Widths [1 2] >>",
     "<< /Type /Font /Subtype /TrueType /BaseFont /ABCDEF+Verdana,Bold >>",
     "<< /Type /FontDescriptor /FontName /CEIPPN+Times-Italic /FontFile3 18 0 R >>",
     "<< >>stream\n" + cmap,
     "<< >>stream\n1 beginbfchar <0100> <0061> endbfchar",
     "<< /Type /FontDescriptor /FontFile2 19 0 R >>",
     b"<< /Subtype /Type1C >>stream\n" + font_program("gs-arch.pdf", "/CEIPPN+Times-Italic"),
     "<< >>stream\n\x00\x01\x00\x00\x00\x0fnot a font at all")

# Text shown with every operator and a page of link frames with its links XML
# (a piece that starts with "<xml"): a web link, an internal link, a target,
# and links with a missing, a huge and a non-numeric id.
seed("text-and-links",
     "/Resources << /Font << /F1 7 0 R >> >> /Contents 5 0 R",
     "/Resources << >> /Contents 6 0 R",
     "<< >>stream\nBT /F1 10 Tf 12 TL 10 80 Td (#_ savepdf a.pdf_#) Tj [(W) 80 (ord) -3000 (s)] TJ (n) ' 1 2 (q) \" ET",
     "<< >>stream\n0.99216 0.98039 0.94902 rg 1 1 m 9 1 l 9 2 l f* 1 9 m 9 9 l f* 0.99216 0.98039 0.95294 rg 20 20 m 30 30 l f*"
     " 20 20 m 30 30 l f* 0.99216 0.98039 0.95686 rg 40 40 m 50 50 l f* 40 40 m 50 41 l f* 1 0 0 rg 0 0 m 5 5 l f",
     "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding << /BaseEncoding /WinAnsiEncoding "
     "/Differences [1 /fi 65 /uni0042] >> /ToUnicode 8 0 R >>",
     "<< >>stream\n1 beginbfchar <01> <00660069> endbfchar 1 beginbfrange <61> <62> <0041> endbfrange",
     "<xml>\n<link><url>http://example.org/a.html</url><name></name><id>16644850</id></link>"
     "\n<link><url internal=\"true\">http://example.org/g.html#t</url><name></name><id>16644851</id></link>"
     "\n<link><url></url><name>t</name><id>16644852</id></link>\n<link><url>x</url></link>"
     "\n<link><id>99999999999999999999</id></link>\n<link><id>blue</id></link>\n</xml>")
