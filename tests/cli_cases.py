"""The command lines that matter, as a user types them.

One table for every platform.  A row gives the arguments after the
program's name, the exit status, and what standard error must hold:
USAGE for the two usage lines, or the number whose text (possibly none)
must appear, byte for byte.  Then the platform behaviour that the row
relies on, and where the tests' own network message module lies for the
row: nowhere (None), in the system directory (SYSTEM), or planted in the
current directory and beside the program (PLANTED).  Standard output
must stay empty in every row.
"""

from collections import namedtuple

USAGE = "usage"
SYSTEM = "system"
PLANTED = "planted"

Case = namedtuple("Case", "name args status stderr relies_on module",
                  defaults=[None])

CASES = [Case(*row) for row in [
    ("no argument", [], 1, USAGE,
     "the start-up passes the invoked name as element 0"),
    ("two numbers", ["1234", "5"], 1, USAGE,
     "nothing is looked up when the count is wrong"),
    ("three arguments", ["2", "2", "2"], 1, USAGE,
     "any count but one is wrong"),
    ("an empty second argument", ["2", ""], 1, USAGE,
     "an empty argument still counts"),
    ("a known code", ["2"], 0, 2,
     "the system table has a text for 2"),
    ("the example's code", ["1234"], 0, 1234,
     "the system table's text for 1234, or none"),
    ("not a number", ["abc"], 0, 0,
     "_wtoi gives 0 when there is no number"),
    ("spaces, digits, letters", ["  42abc"], 0, 42,
     "_wtoi skips white space and stops at a letter"),
    ("tab before digits", ["\t2"], 0, 2,
     "_wtoi skips a tab"),
    ("white space inside", ["2 5"], 0, 2,
     "_wtoi stops at a space after digits"),
    ("hexadecimal", ["0x1F"], 0, 0,
     "_wtoi stops at the x"),
    ("exponent", ["2e3"], 0, 2,
     "_wtoi reads no exponent"),
    ("wildcard", ["*"], 0, 0,
     "the start-up expands no wildcard (files 2 and 5 lie in the "
     "current directory)"),
    ("minus one", ["-1"], 0, 0xFFFFFFFF,
     "-1 taken bit for bit is 0xFFFFFFFF, which has no text"),
    ("plus sign", ["+2"], 0, 2,
     "_wtoi takes one plus sign"),
    ("two signs", ["--2"], 0, 0,
     "_wtoi takes one sign only"),
    ("negative zero", ["-0"], 0, 0,
     "-0 is 0"),
    ("leading zeros", ["0002"], 0, 2,
     "_wtoi reads leading zeros as decimal, not octal"),
    ("empty argument", [""], 0, 0,
     "an empty argument converts to 0"),
    ("INT_MAX", ["2147483647"], 0, 0x7FFFFFFF,
     "the largest int converts exactly"),
    ("one past INT_MAX", ["2147483648"], 0, 0x7FFFFFFF,
     "_wtoi saturates at INT_MAX"),
    ("INT_MIN", ["-2147483648"], 0, 0x80000000,
     "the smallest int converts exactly"),
    ("one past INT_MIN", ["-2147483649"], 0, 0x80000000,
     "_wtoi saturates at INT_MIN"),
    ("below the network range", ["2099"], 0, 2099,
     "2099 is looked up in the system table alone"),
    ("lower bound of the network range", ["2100"], 0, 2100,
     "2100 is offered to netmsg.dll first"),
    ("upper bound of the network range", ["2999"], 0, 2999,
     "2999 is offered to netmsg.dll first"),
    ("above the network range", ["3000"], 0, 3000,
     "3000 is looked up in the system table alone"),

    # The network message module.  A POSIX host has none, so there these
    # rows give the system table's text alone.
    ("module's text at the lower bound", ["2100"], 0, 2100,
     "the module is searched before the system table", SYSTEM),
    ("module's text at the upper bound", ["2999"], 0, 2999,
     "the module is searched before the system table", SYSTEM),
    ("module's text of two lines", ["2500"], 0, 2500,
     "a text is written whole, with its own line ends", SYSTEM),
    ("nothing from the module below the range", ["2099"], 0, 2099,
     "the module is not loaded for 2099", SYSTEM),
    ("nothing from the module above the range", ["3000"], 0, 3000,
     "the module is not loaded for 3000", SYSTEM),
    ("module wins over the system table", ["2250"], 0, 2250,
     "the system table has a text for 2250 too", SYSTEM),
    ("insert sequence unexpanded", ["2102"], 0, 2102,
     "FORMAT_MESSAGE_IGNORE_INSERTS leaves %1 as it stands", SYSTEM),
    ("in the range, in no table", ["2998"], 0, 2998,
     "neither table has a text for 2998", SYSTEM),
    ("module absent: the system table's text", ["2250"], 0, 2250,
     "the lookup goes on without the module"),
    ("planted modules are not used", ["2250"], 0, 2250,
     "only the system directory's module is loaded", PLANTED),
    ("planted modules give no text", ["2100"], 0, 2100,
     "only the system directory's module is loaded", PLANTED),
]]
