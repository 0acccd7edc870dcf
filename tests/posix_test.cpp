// The POSIX platform layer: the runtime's conversions and output, the
// start-up's decoding, and the system message table.
#include <windows.h>

#include "args.h"
#include "utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>
#include <fcntl.h>
#include <unistd.h>

namespace
{

struct WtoiCase {
	const wchar_t *input;
	int expected;
};

const WtoiCase WTOI_CASES[] = {
        {L"1234", 1234},
        {L"", 0},
        {L"abc", 0},
        {L"  42abc", 42},
        {L" \t\n\v\f\r7", 7},
        {L"+5", 5},
        {L"-5", -5},
        {L"-1", -1},
        {L"-0", 0},
        {L"--5", 0},
        {L"+-5", 0},
        {L"- 5", 0},
        {L" -5", -5},
        {L"0x1F", 0},
        {L"*", 0},
        {L"00042", 42},
        {L"12 34", 12},
        {L"2147483647", INT_MAX},
        {L"2147483648", INT_MAX},
        {L"-2147483648", INT_MIN},
        {L"-2147483649", INT_MIN},
        {L"4294967295", INT_MAX},
        {L"999999999999999999999999999999", INT_MAX},
        {L"-999999999999999999999999999999", INT_MIN},
        {L"-2147483647", -INT_MAX},
        {L"-2147483650", INT_MIN},
        {L"-21474836479", INT_MIN},          // INT_MAX's digits, then more
        {L"-9223372036854775808", INT_MIN},  // LLONG_MIN: no room to negate
        {L"-18446744073709551617", INT_MIN}, // wraps an unsigned 64-bit value
        {L"18446744073709551618", INT_MAX},
        {L"\u00a042", 0},     // a no-break space is not white space here
        {L"\uff14\uff12", 0}, // nor are fullwidth digits digits
        {L"4\u0662", 4},      // an Arabic-Indic digit ends the number
};

// A row names itself by its characters' code points: the inputs hold
// controls and characters beyond ASCII.
std::string CodePoints(std::wstring_view s)
{
	std::string out;
	for (const wchar_t wc : s) {
		std::ostringstream hex;
		hex << (out.empty() ? "" : " ") << "U+" << std::uppercase << std::hex
		    << std::setw(4) << std::setfill('0') << static_cast<unsigned>(wc);
		out += hex.str();
	}
	return out.empty() ? "(empty)" : out;
}

TEST(Wtoi, ConvertsTheLeadingNumber)
{
	for (const WtoiCase &c : WTOI_CASES) {
		SCOPED_TRACE(CodePoints(c.input));
		EXPECT_EQ(_wtoi(c.input), c.expected);
	}
}

// However many digits follow the sign, the value stays at the end it passed.
TEST(Wtoi, SaturatesFarBeyondEitherEnd)
{
	for (const wchar_t *digits : {L"1", L"9", L"2147483648"}) {
		std::wstring number;
		while (number.size() < 100000)
			number += digits;
		EXPECT_EQ(_wtoi(number.c_str()), INT_MAX) << number.size() << " digits";
		EXPECT_EQ(_wtoi((L"-" + number).c_str()), INT_MIN) << number.size() << " digits";
	}
}

struct DecodeCase {
	const char *bytes;
	std::wstring expected;
};

const DecodeCase DECODE_CASES[] = {
        {"errtext", L"errtext"},
        {"", L""},
        {"\xc3\xa9", L"\u00e9"},
        {"\xe2\x82\xac", L"\u20ac"},
        {"\xf0\x9f\x98\x80", L"\U0001F600"},
        {"\xff", L"\xdcff"},
        {"a\x80z", L"a\xdc80z"},
        {"\xc0\x80", L"\xdcc0\xdc80"},                     // overlong NUL
        {"\xe0\x80\xaf", L"\xdce0\xdc80\xdcaf"},           // overlong slash
        {"\xed\xa0\x80", L"\xdced\xdca0\xdc80"},           // an encoded surrogate
        {"\xed\xb2\x80", L"\xdced\xdcb2\xdc80"},           // ... even one that looks escaped
        {"\xf4\x90\x80\x80", L"\xdcf4\xdc90\xdc80\xdc80"}, // past U+10FFFF
        {"\xe2\x82", L"\xdce2\xdc82"},                     // cut short at the end
        {"\xe2\x82z", L"\xdce2\xdc82z"},                   // cut short by a letter
        // The limits of each length: the first and last lead bytes, the
        // least and greatest value, and the surrogates' edges.
        {"\x7f", L"\x7f"},
        {"\xc1\xbf", L"\xdcc1\xdcbf"}, // overlong U+007F
        {"\xc2\x80", L"\u0080"},
        {"\xdf\xbf", L"\u07ff"},
        {"\xe0\x9f\xbf", L"\xdce0\xdc9f\xdcbf"}, // overlong U+07FF
        {"\xe0\xa0\x80", L"\u0800"},
        {"\xed\x9f\xbf", L"\ud7ff"},
        {"\xed\xbf\xbf", L"\xdced\xdcbf\xdcbf"}, // the last surrogate
        {"\xee\x80\x80", L"\ue000"},
        {"\xef\xbf\xbf", L"\uffff"},
        {"\xf0\x8f\xbf\xbf", L"\xdcf0\xdc8f\xdcbf\xdcbf"}, // overlong U+FFFF
        {"\xf0\x90\x80\x80", L"\U00010000"},
        {"\xf4\x8f\xbf\xbf", L"\U0010FFFF"},
        {"\xf5\x80\x80\x80", L"\xdcf5\xdc80\xdc80\xdc80"}, // no lead byte past F4
        {"\xf8\x88\x80\x80\x80", L"\xdcf8\xdc88\xdc80\xdc80\xdc80"},
        // Stray continuation bytes never start a character, however many.
        {"\x80\x80", L"\xdc80\xdc80"},
        {"\xbf\x80\x80\x80", L"\xdcbf\xdc80\xdc80\xdc80"},
        {"a\x80\xc3\xa9", L"a\xdc80\u00e9"},
        // A sequence cut short by a new lead byte: the new one still counts.
        {"\xf0\x9f\xc3\xa9", L"\xdcf0\xdc9f\u00e9"},
        {"\xe2\xe2\x82\xac", L"\xdce2\u20ac"},
        // Bytes that lead no sequence, even with value bits a 4-byte
        // sequence would take.
        {"\xc1\x80\x80\x80", L"\xdcc1\xdc80\xdc80\xdc80"},
        {"\xf9\x80\x80\x80", L"\xdcf9\xdc80\xdc80\xdc80"},
};

TEST(Utf8, DecodesArgumentsEscapingBadBytes)
{
	for (const DecodeCase &c : DECODE_CASES) {
		SCOPED_TRACE(testing::PrintToString(c.bytes));
		std::wstring out(std::strlen(c.bytes) + 1, L'#');
		size_t n = DecodeUtf8(c.bytes, out);
		EXPECT_EQ(out.substr(0, n), c.expected);
		EXPECT_EQ(out[n], L'\0');
	}
}

std::string Encode(const std::wstring &s)
{
	std::string out;
	for (wchar_t wc : s) {
		char bytes[UTF8_MAX_BYTES] = {};
		size_t cb = EncodeUtf8(wc, bytes);
		EXPECT_GE(cb, 1U);
		EXPECT_LE(cb, sizeof bytes);
		out.append(bytes, std::min(cb, sizeof bytes));
	}
	return out;
}

struct EncodeCase {
	char32_t wc;
	std::string expected;
};

// Each length's least and greatest value, and the escapes' edges.
const EncodeCase ENCODE_CASES[] = {
        {0x41, "A"},
        {0x7f, "\x7f"},
        {0x80, "\xc2\x80"},
        {0x7ff, "\xdf\xbf"},
        {0x800, "\xe0\xa0\x80"},
        {0xd7ff, "\xed\x9f\xbf"},
        {0xdc80, "\x80"},
        {0xdcff, "\xff"},
        {0xe000, "\xee\x80\x80"},
        {0xffff, "\xef\xbf\xbf"},
        {0x10000, "\xf0\x90\x80\x80"},
        {0x1f600, "\xf0\x9f\x98\x80"},
        {0x10ffff, "\xf4\x8f\xbf\xbf"},
};

TEST(Utf8, EncodesEachLengthsLimits)
{
	for (const EncodeCase &c : ENCODE_CASES)
		EXPECT_EQ(Encode(std::wstring(1, static_cast<wchar_t>(c.wc))), c.expected)
		        << std::hex << static_cast<unsigned>(c.wc);
}

// Every string of up to three bytes, with the leading bytes that matter,
// comes back unchanged.
TEST(Utf8, EveryShortByteStringRoundTrips)
{
	for (unsigned a = 1; a < 256; a++)
		for (unsigned b = 0; b < 256; b++)
			for (unsigned c : {0U, 0x41U, 0x80U, 0xbfU, 0xc3U, 0xffU}) {
				char in[4] = {static_cast<char>(a), static_cast<char>(b),
				              static_cast<char>(c), 0};
				std::wstring out(4, L'#');
				out.resize(DecodeUtf8(in, out));
				ASSERT_EQ(Encode(out), std::string(in))
				        << a << " " << b << " " << c;
			}
}

// A sequence cut short by the end of the bytes ends there, whatever the
// memory after them holds.
TEST(Utf8, DecodingStopsAtTheEndOfTheBytes)
{
	std::wstring out(4, L'#');
	EXPECT_EQ(DecodeUtf8(std::string_view("\xc3\xa9", 1), out), 1U);
	EXPECT_EQ(out.substr(0, 2), std::wstring(L"\xdcc3\0", 2));
	EXPECT_EQ(DecodeUtf8(std::string_view("\xf0\x9f\x98\x80", 3), out), 3U);
	EXPECT_EQ(out, std::wstring(L"\xdcf0\xdc9f\xdc98\0", 4));
}

TEST(Utf8, CharactersWithoutAnEncodingBecomeQuestionMarks)
{
	EXPECT_EQ(Encode(L"\xd800"), "?");
	EXPECT_EQ(Encode(L"\xdc7f"), "?");
	EXPECT_EQ(Encode(L"\xdfff"), "?");
	EXPECT_EQ(Encode(L"\xdd00"), "?");
	EXPECT_EQ(Encode(std::wstring(1, static_cast<wchar_t>(0x110000))), "?");
	EXPECT_EQ(Encode(std::wstring(1, static_cast<wchar_t>(-1))), "?");
}

TEST(WideArguments, DecodesEveryArgumentAndEndsWithNull)
{
	char name[] = "./err\xfftext";
	char arg[] = "\xe2\x82\xac 42";
	char empty[] = "";
	char *argv[] = {name, arg, empty, nullptr};

	wchar_t **wargv = WideArguments(std::span(argv, 3));
	ASSERT_NE(wargv, nullptr);
	EXPECT_EQ(std::wstring(wargv[0]), L"./err\xdcfftext");
	EXPECT_EQ(std::wstring(wargv[1]), L"\u20ac 42");
	EXPECT_EQ(std::wstring(wargv[2]), L"");
	EXPECT_EQ(wargv[3], nullptr);
	std::free(static_cast<void *>(wargv));

	wargv = WideArguments(std::span(argv, 0));
	ASSERT_NE(wargv, nullptr);
	EXPECT_EQ(wargv[0], nullptr);
	std::free(static_cast<void *>(wargv));
}

// The ANSI code page here is the start-up's encoding: bytes that came in
// escaped go back out as themselves.
std::string ToAnsi(const std::wstring &wide)
{
	const int cb = WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
	                                   nullptr, 0, nullptr, nullptr);
	std::string out(static_cast<size_t>(std::max(cb, 0)) + 1, '#');
	EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, wide.data(), static_cast<int>(wide.size()),
	                              out.data(), cb, nullptr, nullptr),
	          cb);
	EXPECT_EQ(out.back(), '#') << "wrote past the count it gave";
	out.pop_back();
	return out;
}

TEST(WideCharToMultiByte, GivesBackTheStartUpsBytes)
{
	EXPECT_EQ(GetACP(), static_cast<UINT>(CP_UTF8));
	EXPECT_EQ(ToAnsi(L""), "");
	EXPECT_EQ(ToAnsi(L"Usage: ./err\xdcfftext\u20ac\U0001F600 <error number>\n"),
	          "Usage: ./err\xfftext\xe2\x82\xac\xf0\x9f\x98\x80 <error number>\n");
	EXPECT_EQ(ToAnsi(L"a\xd800"
	                 L"b"),
	          "a?b");
	EXPECT_EQ(ToAnsi(std::wstring(L"a\0b", 3)), std::string("a\0b", 3));
}

// Whatever the length, and however many bytes each character takes, every
// byte comes out once and in order.
TEST(WideCharToMultiByte, EveryLengthIsConvertedWhole)
{
	const std::pair<wchar_t, std::string> CHARACTERS[] = {
	        {L'x', "x"},
	        {L'\u00e9', "\xc3\xa9"},
	        {L'\u20ac', "\xe2\x82\xac"},
	        {static_cast<wchar_t>(0x1f600), "\xf0\x9f\x98\x80"},
	};
	for (const auto &[wc, bytes] : CHARACTERS)
		for (size_t cch = 1; cch <= 2100 / bytes.size(); cch++) {
			std::string expected;
			for (size_t i = 0; i < cch; i++)
				expected += bytes;
			ASSERT_EQ(ToAnsi(std::wstring(cch, wc)), expected)
			        << cch << " characters of " << bytes.size() << " bytes";
		}
}

TEST(WideCharToMultiByte, SizesAndBounds)
{
	std::array<char, 8> out{};
	out.fill('#');
	// -1 counts the NUL too.
	EXPECT_EQ(
	        WideCharToMultiByte(CP_ACP, 0, L"\u00e9t\u00e9", -1, nullptr, 0, nullptr, nullptr),
	        6);
	EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"\u00e9t\u00e9", -1, out.data(), 6, nullptr,
	                              nullptr),
	          6);
	EXPECT_EQ(std::string(out.data(), 7), std::string("\xc3\xa9t\xc3\xa9\0#", 7));

	// An empty string with -1 is its NUL alone.
	EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"", -1, out.data(), 6, nullptr, nullptr), 1);
	EXPECT_EQ(out[0], '\0');

	// A size without a buffer has nowhere to write.
	EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"x", 1, nullptr, 4, nullptr, nullptr), 0);

	// One byte short: nothing fits, and nothing is written past the end.
	out.fill('#');
	EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"\u00e9t\u00e9", 3, out.data(), 4, nullptr,
	                              nullptr),
	          0);
	EXPECT_EQ(out[4], '#');

	// Anything but the one conversion errtext asks for is refused, and
	// WC_NO_BEST_FIT_CHARS as Windows refuses it for UTF-8.
	BOOL bUsedDefault = FALSE;
	EXPECT_EQ(WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, L"x", 1, nullptr, 0, nullptr,
	                              nullptr),
	          0);
	EXPECT_EQ(WideCharToMultiByte(1, 0, L"x", 1, nullptr, 0, nullptr, nullptr), 0);
	EXPECT_EQ(WideCharToMultiByte(CP_ACP, 1, L"x", 1, nullptr, 0, nullptr, nullptr), 0);
	EXPECT_EQ(WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS | 1, L"x", 1, nullptr, 0,
	                              nullptr, nullptr),
	          0);
	EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"x", 1, nullptr, 0, "*", nullptr), 0);
	EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, L"x", 1, nullptr, 0, nullptr, &bUsedDefault), 0);
	EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, nullptr, 1, nullptr, 0, nullptr, nullptr), 0);
}

TEST(Console, NoHandleIsOne)
{
	DWORD dwMode = 99;
	DWORD dwWritten = 99;
	EXPECT_FALSE(GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &dwMode));
	EXPECT_FALSE(WriteConsoleW(GetStdHandle(STD_ERROR_HANDLE), L"x", 1, &dwWritten, nullptr));
	EXPECT_EQ(dwWritten, 0U);
}

TEST(LocalAlloc, FixedMemoryOnly)
{
	HLOCAL hMem = LocalAlloc(LMEM_FIXED, 16);
	ASSERT_NE(hMem, nullptr);
	std::memset(hMem, 0, 16);
	EXPECT_EQ(LocalFree(hMem), nullptr);
	EXPECT_EQ(LocalAlloc(0x0002, 16), nullptr); // LMEM_MOVEABLE
}

struct LookupCase {
	const char *name;
	DWORD flags;
	DWORD id;
	DWORD language;
	DWORD size;
	const char *expected; // null: no text
};

const DWORD LOOKUP_FLAGS =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
const DWORD NEUTRAL_LANGUAGE = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);

const LookupCase LOOKUP_CASES[] = {
        {"glibc's ENOENT", LOOKUP_FLAGS, 2, NEUTRAL_LANGUAGE, 0, "No such file or directory\n"},
        {"glibc's 0", LOOKUP_FLAGS, 0, NEUTRAL_LANGUAGE, 0, "Success\n"},
        {"the network range has nothing here", LOOKUP_FLAGS, 2100, NEUTRAL_LANGUAGE, 0, nullptr},
        {"above INT_MAX", LOOKUP_FLAGS, 0x80000002, NEUTRAL_LANGUAGE, 0, nullptr},
        {"0xFFFFFFFF", LOOKUP_FLAGS, 0xFFFFFFFF, NEUTRAL_LANGUAGE, 0, nullptr},
        {"a module lookup: no module exists here", LOOKUP_FLAGS | FORMAT_MESSAGE_FROM_HMODULE, 2,
         NEUTRAL_LANGUAGE, 0, nullptr},
        {"inserts asked for", LOOKUP_FLAGS & ~static_cast<DWORD>(FORMAT_MESSAGE_IGNORE_INSERTS), 2,
         NEUTRAL_LANGUAGE, 0, nullptr},
        {"a caller's buffer", LOOKUP_FLAGS & ~static_cast<DWORD>(FORMAT_MESSAGE_ALLOCATE_BUFFER), 2,
         NEUTRAL_LANGUAGE, 0, nullptr},
        {"another language", LOOKUP_FLAGS, 2, 0x0409, 0, nullptr},
        {"a minimum size", LOOKUP_FLAGS, 2, NEUTRAL_LANGUAGE, 64, nullptr},
};

// Both widths find the same texts, a character per byte.
template <typename Char>
void CheckLookups(DWORD WINAPI (*LookUp)(DWORD, LPCVOID, DWORD, DWORD, Char *, DWORD, va_list *),
                  const std::vector<LookupCase> &cases)
{
	for (const LookupCase &c : cases) {
		Char *buffer = nullptr;
		DWORD length = LookUp(c.flags, nullptr, c.id, c.language,
		                      reinterpret_cast<Char *>(&buffer), c.size, nullptr);
		if (c.expected == nullptr) {
			EXPECT_EQ(length, 0U) << c.name;
			EXPECT_EQ(buffer, nullptr) << c.name;
			continue;
		}
		ASSERT_NE(buffer, nullptr) << c.name;
		const std::string_view expected(c.expected);
		EXPECT_EQ(std::basic_string<Char>(buffer),
		          std::basic_string<Char>(expected.begin(), expected.end()))
		        << c.name;
		EXPECT_EQ(length, expected.size()) << c.name;
		EXPECT_EQ(LocalFree(buffer), nullptr) << c.name;
	}
}

// The last errno value that the C library describes, which differs from
// one architecture to another (133, EHWPOISON, on x86-64).
DWORD LastDescribed()
{
	DWORD last = 0;
	for (DWORD n = 0; n < 4096; n++)
		if (strerrordesc_np(static_cast<int>(n)) != nullptr)
			last = n;
	return last;
}

TEST(FormatMessage, SystemTableIsTheCLibrarysDescriptions)
{
	const DWORD last = LastDescribed();
	const std::string lastText = std::string(strerrordesc_np(static_cast<int>(last))) + "\n";
	std::vector<LookupCase> cases(std::begin(LOOKUP_CASES), std::end(LOOKUP_CASES));
	cases.push_back(
	        {"the library's last", LOOKUP_FLAGS, last, NEUTRAL_LANGUAGE, 0, lastText.c_str()});
	cases.push_back(
	        {"past the library's last", LOOKUP_FLAGS, last + 1, NEUTRAL_LANGUAGE, 0, nullptr});
	CheckLookups<CHAR>(FormatMessageA, cases);
	CheckLookups<WCHAR>(FormatMessageW, cases);
}

TEST(Modules, NoneCanBeLoaded)
{
	EXPECT_EQ(LoadLibraryExW(L"/usr/lib\\netmsg.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE),
	          nullptr);
	EXPECT_EQ(LoadLibraryExW(L"netmsg.dll", nullptr, LOAD_LIBRARY_AS_DATAFILE), nullptr);
}

TEST(GetSystemDirectoryW, ReportsTheSizeItNeeds)
{
	WCHAR buffer[MAX_PATH];
	EXPECT_EQ(GetSystemDirectoryW(buffer, MAX_PATH), 8U);
	EXPECT_EQ(std::wstring(buffer), L"/usr/lib");
	EXPECT_EQ(GetSystemDirectoryW(buffer, 8), 9U);
	EXPECT_EQ(GetSystemDirectoryW(nullptr, 0), 9U);
}

TEST(WriteFile, OneWriteToTheDescriptor)
{
	int fds[2];
	ASSERT_EQ(pipe(fds), 0);
	auto *handle = reinterpret_cast<HANDLE>(static_cast<intptr_t>(fds[1]));
	DWORD written = 99;
	EXPECT_TRUE(WriteFile(handle, "abc\n", 4, &written, nullptr));
	EXPECT_EQ(written, 4U);
	char buffer[8] = {};
	EXPECT_EQ(read(fds[0], buffer, sizeof buffer), 4);
	EXPECT_STREQ(buffer, "abc\n");
	close(fds[0]);
	close(fds[1]);

	// A write that fails reports nothing written.
	const int full = open("/dev/full", O_WRONLY); // NOLINT(cppcoreguidelines-pro-type-vararg)
	ASSERT_GE(full, 0);
	written = 99;
	EXPECT_FALSE(WriteFile(reinterpret_cast<HANDLE>(static_cast<intptr_t>(full)), "abc\n", 4,
	                       &written, nullptr));
	EXPECT_EQ(written, 0U);
	close(full);
}

TEST(GetStdHandle, StandardErrorIsDescriptorTwo)
{
	EXPECT_EQ(GetStdHandle(STD_ERROR_HANDLE),
	          reinterpret_cast<HANDLE>(static_cast<intptr_t>(2)));
}

} // namespace
