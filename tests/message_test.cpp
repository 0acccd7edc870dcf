// WriteMessageText against the recording platform: which calls it makes, in
// which order, with which arguments, and what it writes.
#include "message.h"
#include "recording_platform.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

using Calls = std::vector<std::string>;

const std::string kDirectory = "GetSystemDirectoryW(260)";
const std::string kLoad = "LoadLibraryExW(C:\\Windows\\system32\\netmsg.dll, null, 0x2)";
const std::string kStdHandle = "GetStdHandle(0xfffffff4)";
const std::string kRelease = "LocalFree(buffer)";
const std::string kUnload = "FreeLibrary(module)";

std::string Lookup(const char *flags, const char *source, DWORD id)
{
	return std::string("FormatMessageA(") + flags + ", " + source + ", " + std::to_string(id) +
	       ", 0x400, size 0, no arguments)";
}

std::string Write(size_t bytes)
{
	return "WriteFile(stderr, " + std::to_string(bytes) + " bytes, count, synchronous)";
}

Calls Join(std::initializer_list<Calls> parts)
{
	Calls out;
	for (const Calls &part : parts)
		out.insert(out.end(), part.begin(), part.end());
	return out;
}

struct Case {
	const char *name;
	DWORD id;
	bool moduleLoads;
	std::string text;
	Calls expected;
};

// Test names show the case's name, not its bytes.
void PrintTo(const Case &c, std::ostream *os)
{
	*os << c.name;
}

const std::string kText = "The network is down.\r\n";

Calls WriteAndRelease(const std::string &text)
{
	return {kStdHandle, Write(text.size()), kRelease};
}

const Case kCases[] = {
        {"below the range: system table only", 2099, true, kText,
         Join({{Lookup("0x1300", "null", 2099)}, WriteAndRelease(kText)})},
        {"lower bound with the module", 2100, true, kText,
         Join({{kDirectory, kLoad, Lookup("0x1b00", "module", 2100)},
               WriteAndRelease(kText),
               {kUnload}})},
        {"upper bound with the module", 2999, true, kText,
         Join({{kDirectory, kLoad, Lookup("0x1b00", "module", 2999)},
               WriteAndRelease(kText),
               {kUnload}})},
        {"above the range: system table only", 3000, true, kText,
         Join({{Lookup("0x1300", "null", 3000)}, WriteAndRelease(kText)})},
        {"module loaded, no text: module still released",
         2500,
         true,
         "",
         {kDirectory, kLoad, Lookup("0x1b00", "module", 2500), kUnload}},
        {"module absent: system table alone", 2500, false, kText,
         Join({{kDirectory, kLoad, Lookup("0x1300", "null", 2500)}, WriteAndRelease(kText)})},
        {"module absent, no text: nothing written or released",
         2100,
         false,
         "",
         {kDirectory, kLoad, Lookup("0x1300", "null", 2100)}},
        {"message 0", 0, true, "Success\n",
         Join({{Lookup("0x1300", "null", 0)}, WriteAndRelease("Success\n")})},
        {"0xFFFFFFFF (from -1) is far outside the range",
         0xFFFFFFFF,
         true,
         "",
         {Lookup("0x1300", "null", 0xFFFFFFFF)}},
        {"2100 below 2^32 (from -2100) is outside the range",
         0xFFFFF7CC,
         true,
         "",
         {Lookup("0x1300", "null", 0xFFFFF7CC)}},
        {"2^31 + 2100 is outside the range",
         0x80000834,
         true,
         "",
         {Lookup("0x1300", "null", 0x80000834)}},
        {"insert sequences are written as they stand", 2102, true, "%1 is not %2.\r\n",
         Join({{kDirectory, kLoad, Lookup("0x1b00", "module", 2102)},
               WriteAndRelease("%1 is not %2.\r\n"),
               {kUnload}})},
        {"the returned length counts, not a NUL", 5, true, std::string("a\0b", 3),
         Join({{Lookup("0x1300", "null", 5)}, WriteAndRelease(std::string("a\0b", 3))})},
};

class WriteMessageTextTest : public testing::TestWithParam<Case>
{
protected:
	void SetUp() override { platform = &recorder; }
	void TearDown() override { platform = nullptr; }
	RecordingPlatform recorder;
};

TEST_P(WriteMessageTextTest, CallsWritesAndReleases)
{
	const Case &c = GetParam();
	recorder.moduleLoads = c.moduleLoads;
	recorder.text = c.text;

	WriteMessageText(c.id);

	EXPECT_EQ(recorder.calls, c.expected) << c.name;
	EXPECT_EQ(recorder.written, c.text) << c.name;
	EXPECT_EQ(recorder.liveBuffers, 0) << c.name;
	EXPECT_EQ(recorder.liveModules, 0) << c.name;
}

INSTANTIATE_TEST_SUITE_P(Identifiers, WriteMessageTextTest, testing::ValuesIn(kCases));

// The system directory decides whether the module can be loaded at all.
struct DirectoryCase {
	const char *name;
	std::wstring directory;
	Calls expected;
};

const DirectoryCase kDirectoryCases[] = {
        {"directory unknown: no load", L"", {kDirectory, Lookup("0x1300", "null", 2100)}},
        {"longest directory that leaves room for the name",
         std::wstring(248, L'd'),
         {kDirectory, "LoadLibraryExW(" + std::string(248, 'd') + "\\netmsg.dll, null, 0x2)",
          Lookup("0x1b00", "module", 2100), kUnload}},
        {"one longer: the path would not fit",
         std::wstring(249, L'd'),
         {kDirectory, Lookup("0x1300", "null", 2100)}},
        {"longer than the buffer",
         std::wstring(300, L'd'),
         {kDirectory, Lookup("0x1300", "null", 2100)}},
};

void PrintTo(const DirectoryCase &c, std::ostream *os)
{
	*os << c.name;
}

class SystemDirectoryTest : public testing::TestWithParam<DirectoryCase>
{
protected:
	void SetUp() override { platform = &recorder; }
	void TearDown() override { platform = nullptr; }
	RecordingPlatform recorder;
};

TEST_P(SystemDirectoryTest, LoadsOnlyAFullSystemPath)
{
	recorder.systemDirectory = GetParam().directory;

	WriteMessageText(2100);

	EXPECT_EQ(recorder.calls, GetParam().expected) << GetParam().name;
	EXPECT_EQ(recorder.written, "");
	EXPECT_EQ(recorder.liveModules, 0);
}

INSTANTIATE_TEST_SUITE_P(Directories, SystemDirectoryTest, testing::ValuesIn(kDirectoryCases));

} // namespace
