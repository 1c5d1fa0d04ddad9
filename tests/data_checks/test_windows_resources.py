"""Reads the compiled Windows resources back and checks icons, version block and manifest.

ctest passes the files and the configured maker strings through the environment.
"""
import os
import pathlib
import xml.etree.ElementTree as ET

import pytest

import pngread
import read_resources as rr

ENGLISH_US = 1033
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)


def env(name):
    value = os.environ.get(name)
    if value is None:
        pytest.skip(f"{name} is not set; run through ctest")
    return value


@pytest.fixture(scope="module")
def res():
    return rr.read_file(env("ZELMO_RES_FILE"))


@pytest.fixture(scope="module")
def obj():
    return rr.read_file(env("ZELMO_RES_OBJECT"))


def test_object_and_res_hold_the_same_resources(obj, res):
    assert obj == res


def test_exactly_the_expected_resources_all_english_us(obj):
    expected = {(rr.RT_GROUP_ICON, 32512), (rr.RT_VERSION, 1), (rr.RT_MANIFEST, 1)}
    expected |= {(rr.RT_ICON, i) for i in range(1, len(ICON_SIZES) + 1)}
    assert {(t, n) for t, n, _ in obj} == expected
    assert {lang for _, _, lang in obj} == {ENGLISH_US}


def test_icon_group_lists_seven_pngs(obj):
    group = rr.icon_group(obj[(rr.RT_GROUP_ICON, 32512, ENGLISH_US)])
    assert [(w, h, colours, planes, bits, rid) for w, h, colours, planes, bits, _, rid in group] == [
        (n % 256, n % 256, 0, 1, 32, i) for i, n in enumerate(ICON_SIZES, 1)]
    icons = pathlib.Path(env("ZELMO_ICONS_DIR"))
    for (_, _, _, _, _, size, rid), n in zip(group, ICON_SIZES):
        body = obj[(rr.RT_ICON, rid, ENGLISH_US)]
        assert len(body) == size
        png = pngread.decode(body)
        assert (png.width, png.height, png.bit_depth, png.colour_type) == (n, n, 8, 6)
        assert body == (icons / f"{n}x{n}.png").read_bytes()


def test_version_block(obj):
    fixed, tables, translations = rr.version_info(obj[(rr.RT_VERSION, 1, ENGLISH_US)])
    assert rr.split_version(fixed["file_ms"], fixed["file_ls"]) == (1, 0, 0, 0)
    assert rr.split_version(fixed["product_ms"], fixed["product_ls"]) == (1, 0, 0, 0)
    assert (fixed["flags_mask"], fixed["flags"], fixed["os"], fixed["type"], fixed["subtype"]) == (
        0x3F, 0, 0x40004, 1, 0)
    assert tables == {"000004b0": {
        "CompanyName": env("ZELMO_EXPECT_MAKER"),
        "FileDescription": "Zelmo AI",
        "FileVersion": "1.0.0",
        "LegalCopyright": env("ZELMO_EXPECT_COPYRIGHT"),
        "ProductName": "Zelmo AI",
        "ProductVersion": "1.0.0",
    }}
    assert translations == [(0x0000, 0x04B0)]


def test_manifest_has_only_the_common_controls_dependency(obj):
    ns = "{urn:schemas-microsoft-com:asm.v1}"
    root = ET.fromstring(obj[(rr.RT_MANIFEST, 1, ENGLISH_US)])
    assert root.tag == ns + "assembly" and root.attrib == {"manifestVersion": "1.0"}
    assert [c.tag for c in root] == [ns + "dependency"]
    assert [c.tag for c in root[0]] == [ns + "dependentAssembly"]
    assert [c.tag for c in root[0][0]] == [ns + "assemblyIdentity"]
    identity = root[0][0][0]
    assert identity.attrib == {
        "type": "win32",
        "name": "Microsoft.Windows.Common-Controls",
        "version": "6.0.0.0",
        "processorArchitecture": "*",
        "publicKeyToken": "6595b64144ccf1df",
        "language": "*",
    }
    assert len(identity) == 0
