"""Small PNG pictures for the simulated image CDN, drawn without any imaging library."""
import math
import struct
import zlib


def png(width, height, pixel):
    """pixel(x, y) -> (r, g, b, a); an RGBA PNG."""
    rows = bytearray()
    for y in range(height):
        rows.append(0)  # no filter
        for x in range(width):
            rows.extend(pixel(x, y))

    def chunk(kind, data):
        body = kind + data
        return struct.pack(">I", len(data)) + body + struct.pack(">I", zlib.crc32(body) & 0xFFFFFFFF)

    head = struct.pack(">IIBBBBB", width, height, 8, 6, 0, 0, 0)
    return b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", head) + chunk(b"IDAT", zlib.compress(bytes(rows), 9)) + \
        chunk(b"IEND", b"")


def hue(h):
    """An RGB colour of full saturation for a hue in [0, 1)."""
    r = abs(h * 6 - 3) - 1
    g = 2 - abs(h * 6 - 2)
    b = 2 - abs(h * 6 - 4)
    return tuple(int(255 * min(max(c, 0), 1)) for c in (r, g, b))


def gift_picture(gift_id, size=96):
    """A shining disc whose colour follows the gift id."""
    base = hue((gift_id * 0.618034) % 1.0)
    c = (size - 1) / 2

    def pixel(x, y):
        d = math.hypot(x - c, y - c) / c
        if d > 1:
            return (0, 0, 0, 0)
        # light from the upper left, a rim at the edge
        shine = max(0.0, 1 - math.hypot(x - c * 0.6, y - c * 0.6) / c)
        rim = 0.55 if d > 0.86 else 1.0
        return tuple(min(255, int(v * rim + 200 * shine * shine)) for v in base) + (255,)

    return png(size, size, pixel)


def avatar_picture(n, size=64):
    """A round avatar: two-tone head and shoulders on a coloured ground."""
    ground = hue((n * 0.27) % 1.0)
    c = (size - 1) / 2

    def pixel(x, y):
        if math.hypot(x - c, y - c) > c:
            return (0, 0, 0, 0)
        head = math.hypot(x - c, y - size * 0.4) < size * 0.18
        body = math.hypot(x - c, y - size * 0.95) < size * 0.36
        if head or body:
            return (245, 245, 245, 255)
        return ground + (255,)

    return png(size, size, pixel)
