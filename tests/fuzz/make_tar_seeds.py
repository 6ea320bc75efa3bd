#!/usr/bin/python3
"""Writes seed archives for the tar reader's fuzz target: each is one knob byte and a tar stream."""

import io
import os
import sys
import tarfile


def archive(fmt, members):
    buf = io.BytesIO()
    with tarfile.open(fileobj=buf, mode="w", format=fmt) as t:
        for info, data in members:
            t.addfile(info, io.BytesIO(data) if data is not None else None)
    return buf.getvalue()


def member(name, kind=tarfile.REGTYPE, data=b"", link="", pax=None):
    info = tarfile.TarInfo(name)
    info.type = kind
    info.linkname = link
    info.size = len(data) if kind == tarfile.REGTYPE else 0
    if pax:
        info.pax_headers = pax
    return info, data if kind == tarfile.REGTYPE else None


def main(out):
    os.makedirs(out, exist_ok=True)
    long = "d" * 120 + "/" + "f" * 110
    sets = {
        "ustar": (tarfile.USTAR_FORMAT, [member("a.txt", data=b"hello"), member("dir/", tarfile.DIRTYPE),
                                         member("p" * 90 + "/" + "n" * 60, data=b"x" * 600)]),
        "gnu": (tarfile.GNU_FORMAT, [member(long, data=b"long"), member("l", tarfile.SYMTYPE, link="t" * 150),
                                     member("h", tarfile.LNKTYPE, link="a.txt"), member("f", tarfile.FIFOTYPE)]),
        "pax": (tarfile.PAX_FORMAT, [member("é" * 70, data=b"utf8"),
                                     member("s", data=b"sparse", pax={"GNU.sparse.major": "1"}),
                                     member("c", tarfile.CHRTYPE), member("b", tarfile.BLKTYPE)]),
    }
    for name, (fmt, members) in sets.items():
        data = archive(fmt, members)
        for knob in (0x00, 0x03, 0x85):
            with open(os.path.join(out, f"{name}-{knob:02x}"), "wb") as f:
                f.write(bytes([knob]) + data)


if __name__ == "__main__":
    main(sys.argv[1])
