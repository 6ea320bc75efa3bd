#!/usr/bin/python3
"""Renders the brand images from the SVG sources beside this file (an authoring step, not part of the build).

Needs rsvg-convert (Debian's librsvg2-bin). Writes web/public/brand/*.png and app_config/icons/*."""
import os
import struct
import subprocess
import tempfile
import zlib

HERE = os.path.dirname(os.path.abspath(__file__))
WEB = os.path.dirname(HERE)
ICONS = os.path.join(os.path.dirname(WEB), "app_config", "icons")
BRAND = os.path.join(WEB, "public", "brand")


def render(svg, size):
    with tempfile.NamedTemporaryFile(suffix=".png") as out:
        subprocess.run(["rsvg-convert", "-w", str(size), "-h", str(size), "-o", out.name, os.path.join(HERE, svg)],
                       check=True)
        return open(out.name, "rb").read()


def chunks(png):
    pos = 8
    while pos < len(png):
        (length,) = struct.unpack(">I", png[pos:pos + 4])
        kind = png[pos + 4:pos + 8]
        yield kind, png[pos + 8:pos + 8 + length]
        pos += 12 + length


def rgba_pixels(png):
    """Decodes an 8-bit RGBA, non-interlaced PNG (what rsvg-convert writes) into rows of raw bytes."""
    idat = b""
    for kind, data in chunks(png):
        if kind == b"IHDR":
            width, height, depth, colour, _, _, interlace = struct.unpack(">IIBBBBB", data)
            assert depth == 8 and colour == 6 and interlace == 0, "unexpected PNG layout"
        elif kind == b"IDAT":
            idat += data
    raw = zlib.decompress(idat)
    stride = width * 4
    rows, prev = [], bytearray(stride)
    for y in range(height):
        f = raw[y * (stride + 1)]
        line = bytearray(raw[y * (stride + 1) + 1:(y + 1) * (stride + 1)])
        for i in range(stride):
            a = line[i - 4] if i >= 4 else 0
            b = prev[i]
            c = prev[i - 4] if i >= 4 else 0
            if f == 1:
                line[i] = (line[i] + a) & 255
            elif f == 2:
                line[i] = (line[i] + b) & 255
            elif f == 3:
                line[i] = (line[i] + (a + b) // 2) & 255
            elif f == 4:
                p = a + b - c
                pa, pb, pc = abs(p - a), abs(p - b), abs(p - c)
                line[i] = (line[i] + (a if pa <= pb and pa <= pc else b if pb <= pc else c)) & 255
        rows.append(bytes(line))
        prev = line
    return width, height, rows


def colour_type(png):
    return next(data for kind, data in chunks(png) if kind == b"IHDR")[9]


def ico(images):
    head = struct.pack("<HHH", 0, 1, len(images))
    offset = 6 + 16 * len(images)
    entries, data = b"", b""
    for size, png in images:
        entries += struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(png), offset + len(data))
        data += png
    return head + entries + data


def icns(images):
    body = b"".join(kind + struct.pack(">I", len(png) + 8) + png for kind, png in images)
    return b"icns" + struct.pack(">I", len(body) + 8) + body


def write(path, data):
    with open(path, "wb") as f:
        f.write(data)


def main():
    os.makedirs(BRAND, exist_ok=True)
    os.makedirs(ICONS, exist_ok=True)
    write(os.path.join(BRAND, "ombrel-logo-transparent.png"), render("crest.svg", 1254))
    opaque = render("crest-bg.svg", 1254)
    assert colour_type(opaque) == 2, "the background crest must come out as RGB"
    write(os.path.join(BRAND, "ombrel-logo-bg.png"), opaque)
    write(os.path.join(BRAND, "ombrel-favicon.png"), render("mark.svg", 64))

    _, _, rows = rgba_pixels(render("mark.svg", 32))
    write(os.path.join(ICONS, "window-icon-32x32.rgba"), b"".join(rows))

    icon = {size: render("mark.svg" if size < 64 else "app-icon.svg", size) for size in (16, 24, 32, 48, 64, 128, 256, 512, 1024)}
    write(os.path.join(ICONS, "32x32.png"), icon[32])
    write(os.path.join(ICONS, "128x128.png"), icon[128])
    write(os.path.join(ICONS, "128x128@2x.png"), icon[256])
    write(os.path.join(ICONS, "icon.ico"), ico([(s, icon[s]) for s in (16, 24, 32, 48, 64, 256)]))
    write(os.path.join(ICONS, "icon.icns"), icns([(b"icp4", icon[16]), (b"icp5", icon[32]), (b"icp6", icon[64]),
                                                 (b"ic07", icon[128]), (b"ic08", icon[256]), (b"ic09", icon[512]),
                                                 (b"ic10", icon[1024])]))


if __name__ == "__main__":
    main()
