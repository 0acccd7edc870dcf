"""Reads what the tests need from a PE file: its resources, and the texts of
a message table resource."""

import struct

RT_MESSAGETABLE = 11
RT_MANIFEST = 24


def _sections(data):
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    if data[pe:pe + 4] != b"PE\0\0":
        raise ValueError("not a PE file")
    count = struct.unpack_from("<H", data, pe + 6)[0]
    optional_size = struct.unpack_from("<H", data, pe + 20)[0]
    table = pe + 24 + optional_size
    for i in range(count):
        entry = table + 40 * i
        name = data[entry:entry + 8].rstrip(b"\0").decode("ascii", "replace")
        vsize, vaddr, rawsize, rawptr = struct.unpack_from("<IIII", data,
                                                            entry + 8)
        yield name, vaddr, max(vsize, rawsize), rawptr


def resources(path):
    """Returns {(type, name, language): bytes} for the file's resources,
    named entries under their names, numbered ones under their numbers."""
    with open(path, "rb") as f:
        data = f.read()
    rsrc = next((s for s in _sections(data) if s[0] == ".rsrc"), None)
    if rsrc is None:
        return {}
    _, base_rva, _, base = rsrc

    def entries(offset):
        named, numbered = struct.unpack_from("<HH", data, base + offset + 12)
        for i in range(named + numbered):
            ident, target = struct.unpack_from("<II", data,
                                               base + offset + 16 + 8 * i)
            if ident & 0x80000000:
                at = base + (ident & 0x7FFFFFFF)
                length = struct.unpack_from("<H", data, at)[0]
                ident = data[at + 2:at + 2 + 2 * length].decode("utf-16-le")
            yield ident, target

    found = {}
    for type_id, names in entries(0):
        for name, languages in entries(names & 0x7FFFFFFF):
            for language, leaf in entries(languages & 0x7FFFFFFF):
                rva, size = struct.unpack_from("<II", data, base + leaf)
                start = base + rva - base_rva
                found[(type_id, name, language)] = data[start:start + size]
    return found


def message_texts(table):
    """Returns {identifier: text} for a message table resource, each text
    as stored (with its line end) up to its terminating NUL."""
    texts = {}
    blocks = struct.unpack_from("<I", table, 0)[0]
    for i in range(blocks):
        low, high, offset = struct.unpack_from("<III", table, 4 + 12 * i)
        for ident in range(low, high + 1):
            length, flags = struct.unpack_from("<HH", table, offset)
            raw = table[offset + 4:offset + length]
            if flags & 1:
                text = raw.decode("utf-16-le")
            else:
                text = raw.decode("latin-1")
            texts[ident] = text.split("\0", 1)[0]
            offset += length
    return texts
