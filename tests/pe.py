"""Message tables of PE files: pefile finds the resource, and this decodes
its entries, which pefile does not."""

import struct

import pefile

RT_MESSAGETABLE = pefile.RESOURCE_TYPE["RT_MESSAGETABLE"]


def message_tables(path):
    """Returns {language: table bytes} for the file's message table 1."""
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    tables = {}
    for kind in getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None).entries:
        if kind.id != RT_MESSAGETABLE:
            continue
        for name in kind.directory.entries:
            if name.id != 1:
                continue
            for language in name.directory.entries:
                data = language.data.struct
                tables[language.id] = pe.get_data(data.OffsetToData,
                                                  data.Size)
    return tables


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
