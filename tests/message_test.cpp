// WriteMessageText against the recording platform: which calls it makes, in
// which order, with which arguments, and what it writes.
#include "message.h"
#include "recorder_fixture.h"

#include <string>

namespace
{

const std::string DIRECTORY_CALL = "GetSystemDirectoryW(260)";
const std::string LOAD_CALL = "LoadLibraryExW(C:\\Windows\\system32\\netmsg.dll, null, 0x2)";
const std::string UNLOAD_CALL = "FreeLibrary(module)";

// Standard error is asked for, and whether it is a console, before the
// lookup: the answer decides which lookup is made.
std::vector<std::string> Lookup(const char *flags, const char *source, DWORD id,
                                const char *function = "FormatMessageA")
{
	return {STD_HANDLE_CALL, CONSOLE_MODE_CALL,
	        std::string(function) + "(" + flags + ", " + source + ", " + std::to_string(id) +
	                ", 0x400, size 0, no arguments)"};
}

std::vector<std::string> LookupWide(const char *flags, const char *source, DWORD id)
{
	return Lookup(flags, source, id, "FormatMessageW");
}

// The size is in bytes, taken from the lookup's returned length: kText has 20 characters and a CR
// LF, so its write is 22 bytes.
std::string Write(size_t bytes)
{
	return "WriteFile(stderr, " + std::to_string(bytes) + " bytes, count, synchronous)";
}

struct Case {
	const char *name;
	DWORD id;
	// Rows outside 2100 to 2999 set this to true: the module could be had there, and must still
	// not be asked for.
	bool moduleLoads;
	// Both what the ANSI lookup yields and what must arrive unchanged. A std::string with an
	// explicit length can carry an inner NUL.
	std::string text;
	Calls expected;
};

// Test names show the case's name, not its bytes.
void PrintTo(const Case &c, std::ostream *os)
{
	*os << c.name;
}

const std::string NETWORK_DOWN = "The network is down.\r\n";

Calls WriteAndRelease(const std::string &text)
{
	return {Write(text.size()), RELEASE_CALL};
}

const Calls MODULE_CALLS = {DIRECTORY_CALL, LOAD_CALL};

// Standard error is a file or a pipe: the ANSI bytes, as the lookup gave them.
const Case CASES[] = {
        {"below the range: system table only", 2099, true, NETWORK_DOWN,
         Join({Lookup("0x1300", "null", 2099), WriteAndRelease(NETWORK_DOWN)})},
        {"lower bound with the module", 2100, true, NETWORK_DOWN,
         Join({MODULE_CALLS,
               Lookup("0x1b00", "module", 2100),
               WriteAndRelease(NETWORK_DOWN),
               {UNLOAD_CALL}})},
        {"upper bound with the module", 2999, true, NETWORK_DOWN,
         Join({MODULE_CALLS,
               Lookup("0x1b00", "module", 2999),
               WriteAndRelease(NETWORK_DOWN),
               {UNLOAD_CALL}})},
        {"above the range: system table only", 3000, true, NETWORK_DOWN,
         Join({Lookup("0x1300", "null", 3000), WriteAndRelease(NETWORK_DOWN)})},
        {"module loaded, no text: module still released", 2500, true, "",
         Join({MODULE_CALLS, Lookup("0x1b00", "module", 2500), {UNLOAD_CALL}})},
        {"module absent: system table alone", 2500, false, NETWORK_DOWN,
         Join({MODULE_CALLS, Lookup("0x1300", "null", 2500), WriteAndRelease(NETWORK_DOWN)})},
        {"module absent, no text: nothing written or released", 2100, false, "",
         Join({MODULE_CALLS, Lookup("0x1300", "null", 2100)})},
        {"message 0", 0, true, "Success\n",
         Join({Lookup("0x1300", "null", 0), WriteAndRelease("Success\n")})},
        {"0xFFFFFFFF (from -1) is far outside the range", 0xFFFFFFFF, true, "",
         Lookup("0x1300", "null", 0xFFFFFFFF)},
        {"2100 below 2^32 (from -2100) is outside the range", 0xFFFFF7CC, true, "",
         Lookup("0x1300", "null", 0xFFFFF7CC)},
        {"2^31 + 2100 is outside the range", 0x80000834, true, "",
         Lookup("0x1300", "null", 0x80000834)},
        {"insert sequences are written as they stand", 2102, true, "%1 is not %2.\r\n",
         Join({MODULE_CALLS,
               Lookup("0x1b00", "module", 2102),
               WriteAndRelease("%1 is not %2.\r\n"),
               {UNLOAD_CALL}})},
        {"the returned length counts, not a NUL", 5, true, std::string("a\0b", 3),
         Join({Lookup("0x1300", "null", 5), WriteAndRelease(std::string("a\0b", 3))})},
};

using WriteMessageTextTest = RecorderTest<Case>;

TEST_P(WriteMessageTextTest, CallsWritesAndReleases)
{
	const Case &c = GetParam();
	recorder.moduleLoads = c.moduleLoads;
	recorder.text = c.text;
	// A decoy: a wide lookup on this path would show up in the output as well as in the calls.
	recorder.wideText = L"wide text that must not be used\r\n";

	WriteMessageText(c.id);

	// Comparing whole lists makes an extra, missing or reordered call fail the test, a leaked
	// buffer or module included.
	EXPECT_EQ(recorder.calls, c.expected) << c.name;
	EXPECT_EQ(recorder.written, c.text) << c.name;
	EXPECT_EQ(recorder.writtenWide, L"") << c.name;
}

INSTANTIATE_TEST_SUITE_P(Identifiers, WriteMessageTextTest, testing::ValuesIn(CASES));

// Standard error is a console: the wide lookup, with the same flags, source
// and language, and its characters in one console write.  The ANSI lookup
// and WriteFile are not used.
struct ConsoleCase {
	const char *name;
	DWORD id;
	bool moduleLoads;
	// Changes only what reaches the console. The expected calls stay the same, because
	// WriteMessageText does not act on the result of the write.
	bool writeFails;
	std::wstring text;
	Calls expected;
};

// googletest finds this overload through the argument's namespace; without it the struct would be
// printed as raw bytes.
void PrintTo(const ConsoleCase &c, std::ostream *os)
{
	*os << c.name;
}

const std::wstring GERMAN_TEXT = L"Ung\u00fcltige Funktion.\r\n";

Calls WriteConsoleAndRelease(const std::wstring &text)
{
	return {WriteConsole(text.size()), RELEASE_CALL};
}

const ConsoleCase CONSOLE_CASES[] = {
        {"system table", 1, true, false, GERMAN_TEXT,
         Join({LookupWide("0x1300", "null", 1), WriteConsoleAndRelease(GERMAN_TEXT)})},
        {"the module's text", 2100, true, false, GERMAN_TEXT,
         Join({MODULE_CALLS,
               LookupWide("0x1b00", "module", 2100),
               WriteConsoleAndRelease(GERMAN_TEXT),
               {UNLOAD_CALL}})},
        {"module absent", 2999, false, false, GERMAN_TEXT,
         Join({MODULE_CALLS, LookupWide("0x1300", "null", 2999),
               WriteConsoleAndRelease(GERMAN_TEXT)})},
        {"no text: nothing written or released, module released", 2500, true, false, L"",
         Join({MODULE_CALLS, LookupWide("0x1b00", "module", 2500), {UNLOAD_CALL}})},
        {"no text anywhere", 0xFFFFFFFF, true, false, L"",
         LookupWide("0x1300", "null", 0xFFFFFFFF)},
        {"the console write fails: released all the same, no other write", 2100, true, true,
         GERMAN_TEXT,
         Join({MODULE_CALLS,
               LookupWide("0x1b00", "module", 2100),
               WriteConsoleAndRelease(GERMAN_TEXT),
               {UNLOAD_CALL}})},
        {"the returned length counts, not a NUL", 5, true, false, std::wstring(L"a\0b", 3),
         Join({LookupWide("0x1300", "null", 5), WriteConsoleAndRelease(std::wstring(L"a\0b", 3))})},
};

using ConsoleTest = RecorderTest<ConsoleCase>;

TEST_P(ConsoleTest, WritesTheWideText)
{
	const ConsoleCase &c = GetParam();
	// Makes the console query succeed, which selects the wide lookup and WriteConsoleW.
	recorder.console = true;
	recorder.moduleLoads = c.moduleLoads;
	// With no console write allowed to work, the first one already fails. Otherwise the recorder's
	// own setting stands.
	if (c.writeFails)
		recorder.consoleWritesThatWork = 0;
	recorder.text = "ANSI text that must not be used\r\n";
	recorder.wideText = c.text;

	WriteMessageText(c.id);

	EXPECT_EQ(recorder.calls, c.expected) << c.name;
	// A failed write leaves no text behind, and the ANSI check below shows that WriteFile is not
	// tried instead.
	EXPECT_EQ(recorder.writtenWide, c.writeFails ? L"" : c.text) << c.name;
	EXPECT_EQ(recorder.written, "") << c.name;
}

INSTANTIATE_TEST_SUITE_P(Identifiers, ConsoleTest, testing::ValuesIn(CONSOLE_CASES));

// The system directory decides whether the module can be loaded at all.
struct DirectoryCase {
	const char *name;
	// What the recorder reports as the system directory; its length is what the rows vary.
	std::wstring directory;
	Calls expected;
};

const DirectoryCase DIRECTORY_CASES[] = {
        {"directory unknown: no load", L"",
         Join({{DIRECTORY_CALL}, Lookup("0x1300", "null", 2100), WriteAndRelease(NETWORK_DOWN)})},
        {"longest directory that leaves room for the name", std::wstring(248, L'd'),
         Join({{DIRECTORY_CALL,
                "LoadLibraryExW(" + std::string(248, 'd') + "\\netmsg.dll, null, 0x2)"},
               Lookup("0x1b00", "module", 2100),
               WriteAndRelease(NETWORK_DOWN),
               {UNLOAD_CALL}})},
        {"one longer: the path would not fit", std::wstring(249, L'd'),
         Join({{DIRECTORY_CALL}, Lookup("0x1300", "null", 2100), WriteAndRelease(NETWORK_DOWN)})},
        {"longer than the buffer", std::wstring(300, L'd'),
         Join({{DIRECTORY_CALL}, Lookup("0x1300", "null", 2100), WriteAndRelease(NETWORK_DOWN)})},
};

void PrintTo(const DirectoryCase &c, std::ostream *os)
{
	*os << c.name;
}

using SystemDirectoryTest = RecorderTest<DirectoryCase>;

TEST_P(SystemDirectoryTest, LoadsOnlyAFullSystemPath)
{
	recorder.systemDirectory = GetParam().directory;
	recorder.text = NETWORK_DOWN;

	WriteMessageText(2100);

	EXPECT_EQ(recorder.calls, GetParam().expected) << GetParam().name;
	EXPECT_EQ(recorder.written, NETWORK_DOWN) << GetParam().name;
}

INSTANTIATE_TEST_SUITE_P(Directories, SystemDirectoryTest, testing::ValuesIn(DIRECTORY_CASES));

} // namespace
