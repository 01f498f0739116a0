#!/usr/bin/python3
"""Embeds the product's body face (Inter, from the pages' npm packages) into the
phone page, cut down to the characters the page itself holds.

    tools/phone-font/make.py            # rewrites src/control/phone.html in place

The phone page is one document whose Content-Security-Policy loads nothing but
itself, so the face travels inside it as base64 and the page hands the bytes to
FontFace (no fetch, so nothing for the policy to refuse). Run this again after
changing any text of the page; the page test checks that every glyph on screen
comes from the embedded face. Needs Debian's python3-fonttools and python3-brotli,
and fonts-inter for the few signs the web subsets leave out (the page's "→").
"""

import base64
import io
import pathlib
import re
import sys

from fontTools import subset
from fontTools.ttLib import TTFont

root = pathlib.Path(__file__).resolve().parents[2]
page = root / "src/control/phone.html"
files = root / "ui/node_modules/@fontsource-variable/inter/files"
# The same face as shipped by Debian, whole: it has the arrows the web subsets lack.
whole = pathlib.Path("/usr/share/fonts/opentype/inter/Inter-Regular.otf")
BEGIN, END = "/*face:begin*/", "/*face:end*/"


def ranges(codes):
    out, start, prev = [], None, None
    for c in sorted(codes):
        if start is None:
            start = prev = c
        elif c == prev + 1:
            prev = c
        else:
            out.append((start, prev))
            start = prev = c
    if start is not None:
        out.append((start, prev))
    return ",".join(f"U+{a:X}" if a == b else f"U+{a:X}-{b:X}" for a, b in out)


def main():
    html = page.read_text(encoding="utf-8")
    head, rest = html.split(BEGIN, 1)
    _, tail = rest.split(END, 1)
    # Every character of the page, and the printable ASCII a number or a key may add.
    chars = {ord(c) for c in head + tail if ord(c) >= 0x20} | set(range(0x20, 0x7F))
    faces = []
    left = set(chars)
    sources = [files / f"inter-{name}-wght-normal.woff2" for name in ("latin", "latin-ext", "cyrillic")] + [whole]
    for source in sources:
        font = TTFont(source)
        have = set(font.getBestCmap()) & left
        left -= have
        if not have:
            continue
        options = subset.Options()
        options.flavor = "woff2"
        options.layout_features = ["*"]
        options.hinting = False
        options.name_IDs = [1, 2]
        sub = subset.Subsetter(options)
        sub.populate(unicodes=have)
        sub.subset(font)
        buf = io.BytesIO()
        font.flavor = "woff2"
        font.save(buf)
        faces.append((ranges(have), base64.b64encode(buf.getvalue()).decode("ascii")))
    body = "const FACE=[" + ",".join(f'["{r}","{b}"]' for r, b in faces) + "];"
    page.write_text(head + BEGIN + body + END + tail, encoding="utf-8")
    size = sum(len(b) for _, b in faces)
    missing = sorted(c for c in left if c > 0x7F)
    if missing:
        print("not in the face: " + " ".join(f"U+{c:04X}" for c in missing), file=sys.stderr)
    print(f"{page.relative_to(root)}: {len(faces)} faces, {size} bytes of base64", file=sys.stderr)


if __name__ == "__main__":
    main()
