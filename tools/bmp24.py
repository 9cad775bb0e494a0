"""24-bit bottom-up DIBs and BMP files for the resource art scripts.

pixel(x, y) gives (r, g, b) with y counted from the top."""
import struct


def dib(width, height, pixel):
    """The BITMAPINFOHEADER and the pixel rows (BGR, rows padded to 4 bytes)."""
    stride = (width * 3 + 3) & ~3
    rows = bytearray()
    for y in range(height - 1, -1, -1):
        start = len(rows)
        for x in range(width):
            r, g, b = pixel(x, y)
            rows += bytes((b, g, r))
        rows += b"\0" * (stride - (len(rows) - start))
    header = struct.pack("<IiiHHIIiiII", 40, width, height, 1, 24, 0, len(rows), 2835, 2835, 0, 0)
    return header, bytes(rows)


def write_bmp(path, width, height, pixel):
    header, rows = dib(width, height, pixel)
    offset = 14 + len(header)
    with open(path, "wb") as f:
        f.write(struct.pack("<2sIHHI", b"BM", offset + len(rows), 0, 0, offset))
        f.write(header + rows)
