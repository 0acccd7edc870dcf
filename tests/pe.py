"""Resources of PE files, as pefile finds them."""

import pefile

RT_MANIFEST = pefile.RESOURCE_TYPE["RT_MANIFEST"]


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
