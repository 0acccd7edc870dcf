"""Resources of PE files: pefile finds them, and this decodes a message
table's entries, which pefile does not."""

import struct

import pefile

RT_MANIFEST = pefile.RESOURCE_TYPE["RT_MANIFEST"]
RT_MESSAGETABLE = pefile.RESOURCE_TYPE["RT_MESSAGETABLE"]


def resources(pe: pefile.PE, kind: int, name: int) -> dict[int, bytes]:
    """Returns {language: bytes} for the resources of a type and a numbered
    name in a pefile.PE."""
    found = {}
    root = getattr(pe, "DIRECTORY_ENTRY_RESOURCE", None)
    for type_entry in root.entries if root else []:
        if type_entry.id != kind:
            continue
        for name_entry in type_entry.directory.entries:
            if name_entry.id != name:
                continue
            for language in name_entry.directory.entries:
                data = language.data.struct
                found[language.id] = pe.get_data(data.OffsetToData,
                                                  data.Size)
    return found


def is_64_bit(path: str) -> bool:
    """Whether the file is a PE32+ image, for 64-bit Windows."""
    return pefile.PE(path, fast_load=True).OPTIONAL_HEADER.Magic == \
        pefile.OPTIONAL_HEADER_MAGIC_PE_PLUS


def message_tables(path: str) -> dict[int, bytes]:
    """Returns {language: table bytes} for the file's message table 1."""
    pe = pefile.PE(path, fast_load=True)
    pe.parse_data_directories(directories=[
        pefile.DIRECTORY_ENTRY["IMAGE_DIRECTORY_ENTRY_RESOURCE"]])
    return resources(pe, RT_MESSAGETABLE, 1)


def message_texts(table: bytes) -> dict[int, str]:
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


class MessageTexts:
    """The texts of a module's message table as Wine's FormatMessage finds
    them: in the language asked for or, as Wine files most translations
    under the primary language alone (German as 0x07, not 0x407), in that;
    line ends as LF, which is how Wine stores them and Python reads them."""

    def __init__(self, path: str):
        self.tables = message_tables(path)

    def text(self, language: int, number: int) -> str | None:
        """The text, or None when the table has none for the number."""
        table = self.tables.get(language) or self.tables[language & 0x3FF]
        text = message_texts(table).get(number)
        return None if text is None else text.replace("\r\n", "\n")
