"""Checks the committed pictures against the icon's design, and that generate.sh remakes them byte for byte."""
import os
import pathlib
import struct
import subprocess
import tempfile

import pytest

import pngread

ICONS = pathlib.Path(os.environ.get("ZELMO_ICONS_DIR", pathlib.Path(__file__).resolve().parents[2] / "icons"))
SIZES = (16, 24, 32, 48, 64, 128, 256)
BACKGROUND = (0x0A, 0x0A, 0x0A, 255)
SQUARE = (0x1A, 0x1A, 0x1A, 255)


def ink(n):
    # The smaller images take pure white so the thin Z keeps its contrast.
    return (0xFF, 0xFF, 0xFF, 255) if n <= 48 else (0xF5, 0xF5, 0xF5, 255)


@pytest.fixture(scope="module")
def images():
    return {n: pngread.read(ICONS / f"{n}x{n}.png") for n in SIZES}


@pytest.mark.parametrize("n", SIZES)
def test_format_size_and_no_metadata(images, n):
    png = images[n]
    assert (png.width, png.height, png.bit_depth, png.colour_type, png.interlace) == (n, n, 8, 6, 0)
    assert png.chunks == ["IHDR"] + ["IDAT"] * (len(png.chunks) - 2) + ["IEND"]


@pytest.mark.parametrize("n", SIZES)
def test_opaque_and_grey(images, n):
    bad = [(x, y, p) for x, y, p in images[n].pixels() if p[3] != 255 or not p[0] == p[1] == p[2]]
    assert bad[:5] == []


@pytest.mark.parametrize("n", SIZES)
def test_background_frame_and_inset_square(images, n):
    png = images[n]
    lo, hi = n // 8, n - n // 8 - 1  # first and last pixel of the square, 4 and 27 at 32 px
    frame = [(x, y) for x, y, p in png.pixels() if (x < lo or y < lo or x > hi or y > hi) and p != BACKGROUND]
    assert frame[:5] == []
    mid = n // 2
    for x, y in ((lo, mid), (hi, mid), (mid, lo), (mid, hi), (lo + 1, mid), (mid, hi - 1)):
        assert png.pixel(x, y) == SQUARE, (x, y)
    # Rounded: the square's own corner pixels lie outside the curve, at most partly covered.
    for x, y in ((lo, lo), (hi, lo), (lo, hi), (hi, hi)):
        assert BACKGROUND[0] <= png.pixel(x, y)[0] < SQUARE[0], (x, y)
    if n >= 64:
        # Radius about a fifth of the side: along the diagonal the curve lies 0.29 r in from the corner.
        curve = (1 - 2 ** -0.5) * (hi - lo + 1) / 5
        assert png.pixel(lo + int(curve) - 2, lo + int(curve) - 2) == BACKGROUND
        assert png.pixel(lo + int(curve) + 3, lo + int(curve) + 3) == SQUARE


@pytest.mark.parametrize("n", SIZES)
def test_z_colour_size_and_place(images, n):
    png = images[n]
    colour = ink(n)
    brightest = max(p for _, _, p in png.pixels())
    assert brightest == colour
    centre = [p for x, y, p in png.pixels() if n // 4 <= x < 3 * n // 4 and n // 4 <= y < 3 * n // 4]
    assert colour in centre
    lit = [(x, y) for x, y, p in png.pixels() if p[0] > 0x80]
    assert lit and all(n // 4 <= x < 3 * n // 4 and n // 4 <= y < 3 * n // 4 for x, y in lit)
    top, bottom = min(y for _, y in lit), max(y for _, y in lit)
    left, right = min(x for x, _ in lit), max(x for x, _ in lit)
    assert abs((bottom - top + 1) - 3 * n / 8) <= 1
    assert abs((top + bottom + 1) / 2 - n / 2) <= 1
    assert abs((left + right + 1) / 2 - n / 2) <= 1
    # A Z: full-width bars on top and bottom, and the middle row lit only in a short diagonal run.
    width = right - left + 1
    for y in (top, bottom):
        assert sum(1 for x in range(left, right + 1) if png.pixel(x, y)[0] > 0x80) >= 0.8 * width
    middle = [x for x in range(left, right + 1) if png.pixel(x, (top + bottom) // 2)[0] > 0x80]
    assert 0 < len(middle) <= 0.6 * width


def test_tray_and_double_size_copies(images):
    tray = pngread.read(ICONS / "tray-icon.png")
    assert (tray.width, tray.height, tray.colour_type) == (32, 32, 6)
    assert tray.rows == images[32].rows
    double = pngread.read(ICONS / "128x128@2x.png")
    assert (double.width, double.height, double.colour_type) == (256, 256, 6)
    assert double.rows == images[256].rows


def test_ico_holds_the_seven_pngs():
    data = (ICONS / "icon.ico").read_bytes()
    reserved, kind, count = struct.unpack_from("<HHH", data, 0)
    assert (reserved, kind, count) == (0, 1, len(SIZES))
    end = 6 + 16 * count
    for i, n in enumerate(SIZES):
        w, h, colours, res, planes, bits, size, offset = struct.unpack_from("<BBBBHHII", data, 6 + 16 * i)
        assert (w, h, colours, res, planes, bits) == (n % 256, n % 256, 0, 0, 1, 32)
        assert offset == end  # packed in order, nothing between or overlapping
        assert data[offset:offset + size] == (ICONS / f"{n}x{n}.png").read_bytes()
        end = offset + size
    assert end == len(data)


def test_generate_is_reproducible():
    names = sorted(p.name for p in ICONS.iterdir() if p.suffix in (".png", ".ico"))
    assert len(names) == len(SIZES) + 3
    with tempfile.TemporaryDirectory() as out:
        subprocess.run(["bash", str(ICONS / "generate.sh"), out], check=True)
        made = sorted(os.listdir(out))
        assert made == names
        differ = [name for name in names if (ICONS / name).read_bytes() != pathlib.Path(out, name).read_bytes()]
        assert differ == []
