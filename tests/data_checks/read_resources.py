#!/usr/bin/python3
"""Reads Windows resources back out of a windres .res file or a COFF object, with the stdlib only.

Both readers return {(type, name, language): bytes}; type and name are ints for numeric ids
and str for named ones.  Also decodes the three kinds of resource the client ships:
icon groups, version blocks and manifests.
Usage: read_resources.py FILE.res|FILE.o   (prints what it finds)
"""
import struct
import sys

RT_ICON = 3
RT_VERSION = 16
RT_GROUP_ICON = 14
RT_MANIFEST = 24
IMAGE_FILE_MACHINE_AMD64 = 0x8664
IMAGE_REL_AMD64_ADDR32NB = 3


def _align4(n):
    return (n + 3) & ~3


def _res_id(data, pos):
    """A type or name field of a .res header: 0xFFFF then an ordinal, or a NUL-ended UTF-16 string."""
    (first,) = struct.unpack_from("<H", data, pos)
    if first == 0xFFFF:
        return struct.unpack_from("<H", data, pos + 2)[0], pos + 4
    end = pos
    while struct.unpack_from("<H", data, end)[0] != 0:
        end += 2
    return data[pos:end].decode("utf-16-le"), end + 2


def read_res(data):
    resources = {}
    pos = 0
    first = True
    while pos < len(data):
        if len(data) - pos < 32:
            raise ValueError(f"truncated resource header at {pos}")
        data_size, header_size = struct.unpack_from("<II", data, pos)
        rtype, p = _res_id(data, pos + 8)
        name, p = _res_id(data, p)
        p = _align4(p)
        _, _, language, _, _ = struct.unpack_from("<IHHII", data, p)
        if p + 16 - pos != header_size:
            raise ValueError(f"header size {header_size} at {pos} does not match its fields")
        body = data[pos + header_size:pos + header_size + data_size]
        if len(body) != data_size:
            raise ValueError(f"resource at {pos} runs past the end")
        if first:
            # A .res opens with an empty entry that only marks the format.
            if (data_size, rtype, name) != (0, 0, 0):
                raise ValueError("not a 32-bit .res file")
            first = False
        else:
            key = (rtype, name, language)
            if key in resources:
                raise ValueError(f"duplicate resource {key}")
            resources[key] = body
        pos = _align4(pos + header_size + data_size)
    return resources


def _coff_rsrc(data):
    machine, nsections, _, symtab, nsyms, opt_size, _ = struct.unpack_from("<HHIIIHH", data, 0)
    if machine != IMAGE_FILE_MACHINE_AMD64:
        raise ValueError(f"COFF machine {machine:#x}, not x86-64")
    for i in range(nsections):
        off = 20 + opt_size + 40 * i
        name = data[off:off + 8].rstrip(b"\0").decode("ascii")
        (_, _, raw_size, raw_ptr, reloc_ptr, _, nrelocs, _, _) = struct.unpack_from("<IIIIIIHHI", data, off + 8)
        if name == ".rsrc":
            relocs = [struct.unpack_from("<IIH", data, reloc_ptr + 10 * r) for r in range(nrelocs)]
            return data[raw_ptr:raw_ptr + raw_size], relocs
    raise ValueError("no .rsrc section")


def read_coff(data):
    section, relocs = _coff_rsrc(data)
    resources = {}
    data_fields = set()

    def entry_id(raw):
        if raw & 0x80000000:
            off = raw & 0x7FFFFFFF
            (n,) = struct.unpack_from("<H", section, off)
            return section[off + 2:off + 2 + 2 * n].decode("utf-16-le")
        return raw

    def walk(off, path):
        _, _, _, _, named, ids = struct.unpack_from("<IIHHHH", section, off)
        for e in range(named + ids):
            raw_name, target = struct.unpack_from("<II", section, off + 16 + 8 * e)
            here = path + (entry_id(raw_name),)
            if target & 0x80000000:
                walk(target & 0x7FFFFFFF, here)
                continue
            if len(here) != 3:
                raise ValueError(f"data entry at depth {len(here)}")
            rva, size, _, _ = struct.unpack_from("<IIII", section, target)
            # In an object the data address is an offset into the section that the linker relocates.
            data_fields.add(target)
            resources[here] = section[rva:rva + size]

    walk(0, ())
    relocated = {addr for addr, _, kind in relocs if kind == IMAGE_REL_AMD64_ADDR32NB}
    if relocated != data_fields or len(relocs) != len(data_fields):
        raise ValueError("relocations do not match the resource data entries one for one")
    return resources


def read_file(path):
    with open(path, "rb") as f:
        data = f.read()
    return read_res(data) if data[:4] == b"\0\0\0\0" else read_coff(data)


def icon_group(body):
    """[(width, height, planes, bits, size, id)] of a group icon directory; 0 means 256 as in the file."""
    reserved, kind, count = struct.unpack_from("<HHH", body, 0)
    if (reserved, kind) != (0, 1) or len(body) != 6 + 14 * count:
        raise ValueError("not an icon group")
    out = []
    for i in range(count):
        w, h, colours, _, planes, bits, size, rid = struct.unpack_from("<BBBBHHIH", body, 6 + 14 * i)
        out.append((w, h, colours, planes, bits, size, rid))
    return out


def _version_node(data, pos):
    length, value_length, kind = struct.unpack_from("<HHH", data, pos)
    end = pos + length
    p = pos + 6
    q = p
    while struct.unpack_from("<H", data, q)[0] != 0:
        q += 2
    key = data[p:q].decode("utf-16-le")
    p = _align4(q + 2)
    value_bytes = value_length * 2 if kind == 1 else value_length
    value = data[p:p + value_bytes]
    p = _align4(p + value_bytes)
    children = []
    while p < end:
        child, p = _version_node(data, p)
        children.append(child)
    return (key, kind, value, children), _align4(end)


def version_info(body):
    """(fixed fields, {block: {name: text}}, [(language, codepage)])."""
    (key, _, value, children), _ = _version_node(body, 0)
    if key != "VS_VERSION_INFO" or len(value) != 52:
        raise ValueError("not a version block")
    fields = struct.unpack("<13I", value)
    if fields[0] != 0xFEEF04BD:
        raise ValueError("bad VS_FIXEDFILEINFO signature")
    names = ("signature", "struc_version", "file_ms", "file_ls", "product_ms", "product_ls", "flags_mask",
             "flags", "os", "type", "subtype", "date_ms", "date_ls")
    fixed = dict(zip(names, fields))
    tables, translations = {}, []
    for ckey, _, _, grand in children:
        if ckey == "StringFileInfo":
            for tkey, _, _, strings in grand:
                table = tables.setdefault(tkey, {})
                for skey, _, svalue, _ in strings:
                    # Windows counts the closing NUL in the value; one is dropped, any other would show.
                    text = svalue.decode("utf-16-le")
                    table[skey] = text[:-1] if text.endswith("\0") else text
        elif ckey == "VarFileInfo":
            for vkey, _, vvalue, _ in grand:
                if vkey == "Translation":
                    translations += [struct.unpack_from("<HH", vvalue, i) for i in range(0, len(vvalue), 4)]
        else:
            raise ValueError(f"unknown version child {ckey!r}")
    return fixed, tables, translations


def split_version(ms, ls):
    return (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)


def main(argv):
    if len(argv) != 2:
        sys.exit(__doc__)
    resources = read_file(argv[1])
    for (rtype, name, lang), body in sorted(resources.items(), key=lambda kv: str(kv[0])):
        print(f"type {rtype} name {name} language {lang}: {len(body)} bytes")
        if rtype == RT_GROUP_ICON:
            for entry in icon_group(body):
                print("  ", entry)
        elif rtype == RT_VERSION:
            for part in version_info(body):
                print("  ", part)
        elif rtype == RT_MANIFEST:
            print(body.decode("utf-8"))


if __name__ == "__main__":
    main(sys.argv)
