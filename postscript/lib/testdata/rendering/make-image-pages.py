#!/usr/bin/env python3
"""Writes images.ps and patterns.ps, the rendering test's pages of sampled
images and tiling patterns: the samples are generated here (gradients,
checkers, rings) and written in the forms drivers use. Run it from anywhere;
then make-references.sh renders them with Ghostscript."""
import base64
import math
import os

HERE = os.path.dirname(os.path.abspath(__file__))


def hex_rows(data, row):
    return "\n".join(data[i:i + row].hex() for i in range(0, len(data), row)) + "\n"


def a85(data):
    text = base64.a85encode(data, wrapcol=72).decode()
    return text + "~>"


def pack(samples, bits, width):
    """Rows of samples (0 .. 2^bits - 1) packed MSB first, rows padded."""
    out = bytearray()
    for y in range(len(samples) // width):
        acc, n = 0, 0
        for v in samples[y * width:(y + 1) * width]:
            acc = acc << bits | v
            n += bits
            if n == 8:
                out.append(acc)
                acc, n = 0, 0
        if n:
            out.append(acc << (8 - n))
    return bytes(out)


def gradient(width, height, bits):
    top = (1 << bits) - 1
    return [((x + y) * top) // (width + height - 2) for y in range(height) for x in range(width)]


def rings(width, height):
    """RGB rings as three planes."""
    r, g, b = [], [], []
    for y in range(height):
        for x in range(width):
            d = math.hypot(x - width / 2, y - height / 2)
            r.append(int(127 + 127 * math.cos(d / 2)))
            g.append(int(255 * x / (width - 1)))
            b.append(int(255 * y / (height - 1)))
    return bytes(r), bytes(g), bytes(b)


def interleave(*planes):
    return bytes(v for pixel in zip(*planes) for v in pixel)


def checker(width, height, cell):
    return [1 if (x // cell + y // cell) % 2 else 0 for y in range(height) for x in range(width)]


PROLOG = """%!PS-Adobe-3.0
%%BoundingBox: 0 0 612 792
%%Pages: {pages}
%%EndComments
%%BeginProlog
/QMTest 60 dict def QMTest begin
/bd {{bind def}} bind def
/R {{ 4 2 roll moveto 1 index 0 rlineto 0 exch rlineto neg 0 rlineto closepath }} bd
/F {{ R fill }} bd
/B {{ 0 setgray 1 setlinewidth R stroke }} bd
end
%%EndProlog
%%BeginSetup
QMTest begin
%%EndSetup
"""


def images():
    pages = []
    # Page 1: gray images of 1, 2, 4 and 8 bits from procedures reading hex
    # rows; a string source; hex and ASCII85 strings; file sources plain,
    # hexadecimal and ASCII85.
    p = ["/sv save def"]
    x = 40
    for bits in (1, 2, 4, 8):
        w, h = 24, 20
        samples = [((x + y) // 4) % 2 for y in range(h) for x in range(w)] if bits == 1 else gradient(w, h, bits)
        data = pack(samples, bits, w)
        row = (w * bits + 7) // 8
        p.append("gsave %d 600 translate 120 100 scale /row %d string def" % (x, row))
        p.append("%d %d %d [%d 0 0 -%d 0 %d] { currentfile row readhexstring pop } image" % (w, h, bits, w, h, h))
        p.append(hex_rows(data, row) + "grestore")
        p.append("%d 596 128 108 B" % (x - 4))
        x += 135
    w, h = 32, 16
    data = bytes(gradient(w, h, 8))
    p.append("/str <%s> def" % data.hex())
    p.append("gsave 40 440 translate 160 80 scale %d %d 8 [%d 0 0 -%d 0 %d] str image grestore" % (w, h, w, h, h))
    p.append("gsave 220 440 translate 160 80 scale %d %d 8 [%d 0 0 -%d 0 %d] <~%s image grestore"
             % (w, h, w, h, h, a85(bytes(reversed(data)))))
    checkers = pack(checker(16, 16, 4), 1, 16)
    p.append("gsave 400 440 translate 80 80 scale 16 16 1 [16 0 0 -16 0 16] <%s> image grestore" % checkers.hex())
    # The current file through filters.
    p.append("gsave 40 260 translate 160 128 scale %d %d 8 [%d 0 0 -%d 0 %d] currentfile /ASCIIHexDecode filter image"
             % (w, h, w, h, h))
    p.append(hex_rows(bytes(255 - v for v in data), 32) + ">\ngrestore")
    p.append("gsave 220 260 translate 160 128 scale %d %d 8 [%d 0 0 -%d 0 %d] currentfile /ASCII85Decode filter image"
             % (w, h, w, h, h))
    p.append(a85(bytes((v * 3) % 256 for v in data)) + "\ngrestore")
    # Plain bytes from the current file: printable ones, so the file stays text.
    plain = bytes(48 + (x * 5 + y * 3) % 64 for y in range(16) for x in range(16))
    p.append("gsave 400 260 translate 128 128 scale 16 16 8 [16 0 0 -16 0 16] currentfile image")
    p.append(plain.decode() + "\ngrestore")
    p.append("sv restore showpage")
    pages.append(p)

    # Page 2: RGB and CMYK: colorimage with one source and with three, 4
    # and 8 bits, the dictionary form with a Decode of its own, a record-
    # sized image drawn twice.
    p = ["/sv save def"]
    r, g, b = rings(40, 30)
    p.append("/rs 40 string def /gs 40 string def /bs 40 string def")
    p.append("gsave 40 560 translate 200 150 scale 40 30 8 [40 0 0 -30 0 30]"
             " { currentfile rs readhexstring pop } { currentfile gs readhexstring pop }"
             " { currentfile bs readhexstring pop } true 3 colorimage")
    p.append("".join(r[i:i + 40].hex() + "\n" + g[i:i + 40].hex() + "\n" + b[i:i + 40].hex() + "\n"
                     for i in range(0, 1200, 40)) + "grestore")
    rgb = interleave(r, g, b)
    p.append("/px 120 string def gsave 280 560 translate 200 150 scale 40 30 8 [40 0 0 -30 0 30]"
             " { currentfile px readhexstring pop } false 3 colorimage")
    p.append(hex_rows(rgb, 120) + "grestore")
    four = pack([v >> 4 for v in rgb], 4, 120)
    p.append("gsave 40 380 translate 200 150 scale 40 30 4 [40 0 0 -30 0 30] <%s> false 3 colorimage grestore"
             % four.hex())
    cmyk = bytes(v for y in range(16) for x in range(16)
                 for v in (x * 16, y * 16, (x + y) * 8, 40 if (x + y) % 4 == 0 else 0))
    p.append("gsave 280 380 translate 160 160 scale 16 16 8 [16 0 0 -16 0 16] <%s> false 4 colorimage grestore"
             % cmyk.hex())
    p.append("/d 10 dict def d begin /ImageType 1 def /Width 32 def /Height 16 def /BitsPerComponent 8 def"
             " /Decode [1 0] def /ImageMatrix [32 0 0 -16 0 16] def /DataSource <%s> def end"
             % bytes(gradient(32, 16, 8)).hex())
    p.append("/DeviceGray setcolorspace gsave 460 380 translate 128 64 scale d image grestore")
    big = interleave(*rings(64, 48))
    p.append("/big <%s> def" % big.hex())
    p.append("gsave 40 120 translate 256 192 scale 64 48 8 [64 0 0 -48 0 48] big false 3 colorimage grestore")
    p.append("gsave 320 120 translate 128 96 scale 64 48 8 [64 0 0 -48 0 48] big false 3 colorimage grestore")
    p.append("sv restore showpage")
    pages.append(p)

    # Page 3: masks of both polarities in colours, images turned and scaled,
    # image matrices other than the usual top-down one.
    p = ["/sv save def"]
    mask = pack(checker(24, 24, 3), 1, 24)
    p.append("/mk <%s> def" % mask.hex())
    p.append("gsave 0.8 0.1 0.1 setrgbcolor 40 560 translate 144 144 scale 24 24 true [24 0 0 -24 0 24] mk imagemask grestore")
    p.append("gsave 0.1 0.3 0.8 setrgbcolor 220 560 translate 144 144 scale 24 24 false [24 0 0 -24 0 24]"
             " { mk } imagemask grestore")
    p.append("/mrow 3 string def gsave 0 0.5 0 setrgbcolor 400 560 translate 144 144 scale"
             " 24 24 true [24 0 0 -24 0 24] { currentfile mrow readhexstring pop } imagemask")
    p.append(hex_rows(mask, 3) + "grestore")
    w, h = 32, 16
    g8 = bytes(gradient(w, h, 8))
    p.append("/gr <%s> def" % g8.hex())
    p.append("gsave 150 330 translate 30 rotate 200 100 scale %d %d 8 [%d 0 0 -%d 0 %d] gr image grestore"
             % (w, h, w, h, h))
    p.append("gsave 420 300 translate -20 rotate 1 0.5 scale 160 240 scale %d %d 8 [%d 0 0 -%d 0 %d] gr image grestore"
             % (w, h, w, h, h))
    # Bottom-up rows, and rows turned by the image matrix.
    p.append("gsave 40 80 translate 192 96 scale %d %d 8 [%d 0 0 %d 0 0] gr image grestore" % (w, h, w, h))
    p.append("gsave 300 60 translate 96 192 scale %d %d 8 [0 %d %d 0 0 0] gr image grestore" % (w, h, w, h))
    p.append("sv restore showpage")
    pages.append(p)
    return pages


def patterns():
    """Cells of rectangles on whole device pixels: both renderers then draw
    the same cells, whatever their ways with small anti-aliased shapes."""
    pages = []
    proc = ("/PaintProc { pop 0.9 0.3 0.1 setrgbcolor 3 3 11 4 F 3 7 4 7 F"
            " 0.1 0.3 0.7 setrgbcolor 16 16 6 6 F } def")

    def dictionary(name, paint_type, xstep, ystep, bbox, body):
        return ("/%s 8 dict def %s begin /PatternType 1 def /PaintType %d def /TilingType 1 def"
                " /BBox [%s] def /XStep %s def /YStep %s def %s end" % (name, name, paint_type, bbox, xstep, ystep, body))

    # Page 1: coloured patterns filling and stroking, with steps larger than
    # the cell, a matrix of their own, one prototype made twice, and one made
    # under the driver's matrix.
    p = ["/sv save def"]
    p.append(dictionary("cell", 1, 25, 25, "0 0 25 25", proc))
    p.append("/p1 cell matrix makepattern def")
    p.append("gsave p1 setpattern 40 520 240 200 F grestore 36 516 248 208 B")
    p.append("/p2 cell [2 0 0 2 0 0] makepattern def")
    p.append("gsave p2 setpattern 330 520 240 200 R fill grestore 326 516 248 208 B")
    p.append(dictionary("squares", 1, 12, 18, "0 0 12 18",
                        "/PaintProc { pop 0 0.5 0 setrgbcolor 2 4 8 8 F } def"))
    p.append("/p3 squares [1 0 0 1 0 0] makepattern def")
    p.append("gsave p3 setpattern 24 setlinewidth 60 300 moveto 300 460 lineto 560 300 lineto stroke grestore")
    p.append("gsave p3 setpattern 420 160 110 0 360 arc closepath fill grestore")
    # Under a driver's matrix: 300 units to the inch, origin at the top.
    p.append("gsave 0 792 translate 0.24 -0.24 scale")
    p.append(dictionary("bars", 1, 50, 50, "0 0 50 50",
                        "/PaintProc { pop 0.6 0.1 0.6 setrgbcolor 5 5 20 40 F 30 30 15 15 F } def"))
    p.append("/p4 bars matrix makepattern def p4 setpattern 200 2400 800 700 F grestore")
    p.append("sv restore showpage")
    pages.append(p)

    # Page 2: an uncoloured pattern in two colours and two spaces, and one
    # made under a translation and a scale.
    p = ["/sv save def"]
    p.append(dictionary("plus", 2, 20, 20, "0 0 20 20", "/PaintProc { pop 8 2 4 16 F 2 8 16 4 F } def"))
    p.append("/u1 plus matrix makepattern def")
    p.append("gsave [/Pattern /DeviceRGB] setcolorspace 0.8 0.2 0.2 u1 setpattern 40 480 240 240 F grestore"
             " 36 476 248 248 B")
    p.append("gsave [/Pattern /DeviceGray] setcolorspace 0.4 u1 setpattern 320 480 240 240 F grestore"
             " 316 476 248 248 B")
    p.append("gsave 0 0 1 0 setcmykcolor 100 100 translate 3 2 scale /u2 plus matrix makepattern def 0 0.6 1 0"
             " u2 setpattern 0 0 120 120 F grestore")
    p.append("sv restore showpage")
    pages.append(p)
    return pages


def write(name, pages):
    text = PROLOG.format(pages=len(pages))
    for i, page in enumerate(pages, 1):
        text += "%%%%Page: %d %d\n" % (i, i) + "\n".join(page) + "\n"
    text += "%%Trailer\nend\n%%EOF\n"
    with open(os.path.join(HERE, name), "w", newline="\n") as f:
        f.write(text)


write("images.ps", images())
write("patterns.ps", patterns())
