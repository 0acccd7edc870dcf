"""The zip, from its bytes: its end record, directory and local headers
read with struct, a member's bytes inflated no further than a limit, and
the members screened before any is read."""

import re
import stat
import struct
import zlib

from checkdownload.verdict import Check, Verdict, shown

# The build's zips have a few members; a directory of more is not read.
MOST_ENTRIES = 64
# A signature adds a few KiB to a program, and nothing to another file.
SIGNATURE_MARGIN = 65536


class Member:
    def __init__(self, name: str, raw_name: bytes, flags: int, method: int,
                 when: tuple, crc: int, packed: int, size: int, system: int,
                 attributes: int, local: int):
        self.name, self.raw_name, self.flags, self.method = name, raw_name, flags, method
        self.when, self.crc, self.packed, self.size = when, crc, packed, size
        self.system, self.attributes, self.local = system, attributes, local

    def method_name(self) -> str:
        if self.method == 8:
            return "def" + "NXFS"[(self.flags >> 1) & 3]
        return {0: "stor"}.get(self.method, f"method {self.method}")

    def mode(self) -> str:
        if self.system == 3:
            return stat.filemode(self.attributes >> 16)
        return f"DOS attributes {self.attributes & 0xFF:#04x}"

    def plain_file(self) -> bool:
        return self.system != 3 or stat.S_ISREG(self.attributes >> 16) or \
            (self.attributes >> 16) == 0

    def time(self) -> str:
        return "{:04d}-{:02d}-{:02d} {:02d}:{:02d}:{:02d}".format(*self.when)


class Zip:
    """A zip's end record, directory and local headers, as its bytes give
    them; None in place of the directory where it is not where its end
    says."""

    END = b"PK\x05\x06"
    END64 = b"PK\x06\x06"
    CENTRAL = b"PK\x01\x02"
    LOCAL = b"PK\x03\x04"

    def __init__(self, data: bytes):
        self.data = data
        self.end = data.rfind(self.END, max(0, len(data) - 22 - 65535))
        self.members: list[Member] | None = None
        self.count = 0
        self.comment = 0
        if self.end < 0 or self.end + 22 > len(data):
            return
        (self.count, cd_size, cd_offset,
         self.comment) = struct.unpack_from("<HIIH", data, self.end + 10)
        if self.count > MOST_ENTRIES:
            return
        start = self.end - cd_size
        if self.end >= 76 and data[self.end - 20:self.end - 16] == b"PK\x06\x07":
            record, = struct.unpack_from("<Q", data, self.end - 12)
            if data[record:record + 4] == self.END64:
                start = record - cd_size
        # Bytes before the zip move everything by as much, as unzip takes
        # it: the directory is where its end says, less the offset given.
        shift = start - cd_offset
        members, at = [], start
        for _ in range(self.count):
            if at < 0 or data[at:at + 4] != self.CENTRAL or at + 46 > len(data):
                return
            (system_version, _, flags, method, clock, day, crc, packed, size,
             names, extras, comments, _, _, attributes,
             local) = struct.unpack_from("<HHHHHHIIIHHHHHII", data, at + 4)
            raw_name = data[at + 46:at + 46 + names]
            extra = data[at + 46 + names:at + 46 + names + extras]
            size, packed, local = self.zip64(extra, size, packed, local)
            name = self.unicode_path(extra, raw_name) or raw_name.decode(
                "utf-8" if flags & 0x800 else "cp437", errors="replace")
            when = (1980 + (day >> 9), (day >> 5) & 15, day & 31,
                    clock >> 11, (clock >> 5) & 63, (clock & 31) * 2)
            members.append(Member(name, raw_name, flags, method, when, crc,
                                  packed, size, system_version >> 8,
                                  attributes, local + shift))
            at += 46 + names + extras + comments
        self.members = members

    @staticmethod
    def fields(extra: bytes):
        at = 0
        while at + 4 <= len(extra):
            kind, length = struct.unpack_from("<HH", extra, at)
            yield kind, extra[at + 4:at + 4 + length]
            at += 4 + length

    def zip64(self, extra: bytes, size: int, packed: int,
              local: int) -> tuple[int, int, int]:
        for kind, body in self.fields(extra):
            if kind != 1:
                continue
            values = [v for v in struct.unpack_from(f"<{len(body) // 8}Q", body)]
            if size == 0xFFFFFFFF and values:
                size = values.pop(0)
            if packed == 0xFFFFFFFF and values:
                packed = values.pop(0)
            if local == 0xFFFFFFFF and values:
                local = values.pop(0)
        return size, packed, local

    def unicode_path(self, extra: bytes, raw_name: bytes) -> str | None:
        """The name an Info-ZIP Unicode Path field gives, which Info-ZIP
        and 7-Zip honour over the entry's own."""
        for kind, body in self.fields(extra):
            if kind == 0x7075 and len(body) >= 5 and body[0] == 1 and \
                    struct.unpack_from("<I", body, 1)[0] == zlib.crc32(raw_name):
                return body[5:].decode("utf-8", errors="replace")
        return None

    def locals(self) -> int:
        return self.data.count(self.LOCAL)

    def body(self, member: Member, limit: int, check: Check) -> bytes:
        """The member's bytes, never more than LIMIT + 1 of them."""
        at = member.local
        if at < 0 or self.data[at:at + 4] != self.LOCAL:
            raise check.fail(f"{check.name} cannot be read as a zip: "
                             f"{shown(member.name)}'s local header is not "
                             "where its directory says")
        if at + 30 > len(self.data):
            raise check.fail(f"{check.name} cannot be read as a zip: "
                             f"{shown(member.name)}'s local header is cut "
                             f"short: the file ends {len(self.data) - at} "
                             "bytes into its 30")
        names, extras = struct.unpack_from("<HH", self.data, at + 26)
        start = at + 30 + names + extras
        if start + member.packed > len(self.data):
            raise check.fail(f"{check.name} cannot be read as a zip: "
                             f"{shown(member.name)}'s {member.packed} packed "
                             "bytes run past the end of the file")
        packed = self.data[start:start + member.packed]
        if member.method == 0:
            out = packed[:limit + 1]
        elif member.method == 8:
            inflater = zlib.decompressobj(-15)
            try:
                out = inflater.decompress(packed, limit + 1)
            except zlib.error:
                raise check.fail(f"{check.name} cannot be read as a zip: "
                                 f"{shown(member.name)} does not inflate")
        else:
            raise check.fail(f"{check.name}'s {shown(member.name)} is packed "
                             f"with method {member.method}, which no errtext "
                             "zip uses")
        if len(out) > limit:
            raise check.fail(f"{shown(member.name)} inflates to more than the "
                             f"{limit} bytes it declares")
        if zlib.crc32(out) != member.crc or len(out) != member.size:
            raise check.fail(f"{check.name} cannot be read as a zip: "
                             f"{shown(member.name)}'s bytes do not match its "
                             "CRC or size")
        return out


def build_member_bytes(path: str, member: str) -> bytes:
    archive = Zip(read(path))
    found = next(m for m in archive.members if m.name == member)
    return archive.body(found, found.size, Check())


def read(path: str, most: int | None = None) -> bytes:
    """The file's bytes, or, with MOST given, at most MOST + 1 of them,
    however far the file has grown since its size was taken."""
    with open(path, "rb") as f:
        return f.read() if most is None else f.read(most + 1)


def explain(ours: bytes, theirs: bytes, what: str) -> str:
    """Why two zips differ, in one line: the first of the differences that
    a user or another unpacker would meet."""
    if len(ours) > len(theirs) and ours.startswith(theirs):
        return f"{len(ours) - len(theirs)} bytes follow the end of {what}"
    if len(ours) > len(theirs) and ours.endswith(theirs):
        return f"{len(ours) - len(theirs)} bytes, perhaps another zip, come before {what}"
    a, b = Zip(ours), Zip(theirs)
    if a.end >= 0 and a.comment:
        return f"it has a zip comment of {a.comment} bytes, which {what} does not"
    if a.members is not None and b.members is not None:
        if a.locals() != len(a.members):
            return (f"it holds {a.locals()} local entries, of which its "
                    f"directory names {len(a.members)}")
        if Zip.END64 in ours and Zip.END64 not in theirs:
            return f"it has zip64 records, which {what} does not"
        names = [m.name for m in a.members]
        build_names = [m.name for m in b.members]
        if names != build_names and sorted(names) == sorted(build_names):
            return (f"it holds its members in another order "
                    f"({shown(' '.join(names))}), in {what} {' '.join(build_names)}")
        mine = {m.name: m for m in a.members}
        for other in b.members:
            member = mine.get(other.name)
            if member is None:
                continue
            if member.method_name() != other.method_name():
                return (f"{other.name} is packed as {member.method_name()}, "
                        f"in {what} as {other.method_name()}")
            if member.size != other.size:
                return f"{other.name} declares {member.size} bytes, in {what} {other.size}"
            try:
                same = a.body(member, other.size, Check()) == b.body(other, other.size, Check())
            except Verdict:
                same = False
            if not same:
                return f"{other.name} differs from {what}'s"
            if member.mode() != other.mode():
                return f"{other.name}'s mode is {member.mode()}, in {what} {other.mode()}"
            if member.time() != other.time():
                return f"{other.name}'s time is {member.time()}, in {what} {other.time()}"
    for at, (x, y) in enumerate(zip(ours, theirs)):
        if x != y:
            return f"it differs from {what} at byte {at + 1}"
    return f"it differs from {what} in its length"


def screened(archive: Zip, built: Zip, name: str,
             check: Check) -> tuple[list[str], dict[str, Member], dict[str, int]]:
    """The build's member names, the download's members by name and how
    many bytes each may inflate to, once the download's directory is
    found to name exactly the build's files, each a plain file, none
    larger than the build's but by a signature."""
    if archive.end < 0:
        raise check.fail(f"{name} cannot be read as a zip: it has no end record")
    if archive.count > MOST_ENTRIES:
        raise check.fail(f"{name}'s directory has {archive.count} entries, "
                         f"the build's zip {len(built.members)}")
    if archive.members is None:
        raise check.fail(f"{name} cannot be read as a zip: its central "
                         "directory is not where its end says")
    for member in archive.members:
        if not member.raw_name:
            raise check.fail(f"{name} holds a member with an empty name")
        if len(member.raw_name) > 255:
            raise check.fail(f"{name} holds a member with a name of "
                             f"{len(member.raw_name)} bytes, which the build does not")
        if member.flags & 1:
            raise check.fail(f"{name} holds an encrypted member, which the build never does")
    wanted = sorted(m.name for m in built.members)
    for member in archive.members:
        text = member.name
        if text.startswith(("/", "\\")) or re.match(r"[A-Za-z]:", text):
            raise check.fail(f"{name} holds a member with an absolute name: {shown(text)}")
        if ".." in re.split(r"[/\\]", text):
            raise check.fail(f"{name} holds a member whose name climbs out of "
                             f"its folder: {shown(text)}")
        if text not in wanted:
            raise check.fail(f"{name} holds a member the build does not: {shown(text)}")
    names = [m.name for m in archive.members]
    for text in sorted(names):
        if names.count(text) > 1:
            raise check.fail(f"{name} holds {text} more than once")
    theirs = {m.name: m for m in archive.members}
    ours = {m.name: m for m in built.members}
    limit = {}
    for member in wanted:
        if member not in theirs:
            raise check.fail(f"{name} lacks {member}, which the build has")
        if not theirs[member].plain_file():
            raise check.fail(f"{name} holds {member} as a link or other special "
                             "entry, not a plain file")
        margin = SIGNATURE_MARGIN if member.endswith(".exe") else 0
        if theirs[member].size > ours[member].size + margin:
            raise check.fail(f"{name}'s {member} declares {theirs[member].size} "
                             f"bytes, the build's {ours[member].size}")
        limit[member] = ours[member].size + margin
    return wanted, theirs, limit
