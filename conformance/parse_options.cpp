#include "parse_options.h"

#include <algorithm>
#include <array>
#include <cwchar>
#include <span>
#include <string_view>

#include "base/exports.h"
#include "base/files.h"
#include "base/handles.h"
#include "base/text.h"
#include "checks/modules.h"
#include "option_list.h"

using namespace std::string_view_literals;

namespace
{

// How the command line goes: the options themselves are README.txt's
// list (option_list.h), which --help prints after this line.
constexpr std::string_view USAGE_LINE =
        "usage: errtext-conformance.exe [options] PATH\\errtext.exe\r\n";

// The wrong argument, if there is one, and why, then the usage line.
bool Refuse(std::wstring_view Argument, std::string_view Why)
{
	Bytes Text;
	Text.Append("errtext-conformance: "sv);
	if (!Argument.empty()) {
		AppendUtf8(Argument, Text);
		Text.Append(": "sv);
	}
	Text.Append(Why);
	Text.Append("\r\n"sv);
	Text.Append(USAGE_LINE);
	Text.Append("--help lists the options.\r\n"sv);
	// Cut short by an exhausted heap, it would name another argument.
	constexpr std::string_view LOST =
	        "errtext-conformance: a wrong command line, and the heap is exhausted\r\n";
	const std::string_view Written = Text.Whole() ? Text.View() : LOST;
	DWORD cbWritten = 0;
	WriteFile(GetStdHandle(STD_ERROR_HANDLE), Written.data(),
	          static_cast<DWORD>(Written.size()), &cbWritten, nullptr);
	return false;
}

// --help: the usage on standard output, and status 0, with nothing done:
// no job, no folder, no run.
[[noreturn]] void Help()
{
	const HANDLE hOutput = GetStdHandle(STD_OUTPUT_HANDLE);
	for (const std::string_view Text : {USAGE_LINE, OPTION_LIST}) {
		DWORD cbWritten = 0;
		WriteFile(hOutput, Text.data(), static_cast<DWORD>(Text.size()), &cbWritten,
		          nullptr);
	}
	ExitProcess(0);
}

// A decimal number, or with "0x" a hexadecimal one, up to dwLast.
bool ParseNumber(std::wstring_view Text, DWORD dwLast, DWORD &dwValue)
{
	dwValue = 0;
	const bool bHex = StartsWith(Text, L"0x") || StartsWith(Text, L"0X");
	const std::wstring_view Digits(Text.data() + (bHex ? 2 : 0), Text.size() - (bHex ? 2 : 0));
	if (Digits.empty())
		return false;
	ULONGLONG Value = 0;
	for (const WCHAR c : Digits) {
		ULONGLONG Digit = 16;
		if (c >= L'0' && c <= L'9')
			Digit = static_cast<ULONGLONG>(c) - L'0';
		else if (bHex && c >= L'a' && c <= L'f')
			Digit = static_cast<ULONGLONG>(c) - L'a' + 10;
		else if (bHex && c >= L'A' && c <= L'F')
			Digit = static_cast<ULONGLONG>(c) - L'A' + 10;
		if (Digit >= (bHex ? 16U : 10U))
			return false;
		Value = Value * (bHex ? 16 : 10) + Digit;
		if (Value > dwLast)
			return false;
	}
	dwValue = static_cast<DWORD>(Value);
	return true;
}

bool ParseRange(std::wstring_view Text, Options &Into)
{
	const std::size_t iDash = Text.find(L'-');
	return iDash != std::wstring_view::npos &&
	       ParseNumber(std::wstring_view(Text.data(), iDash), MAXDWORD, Into.dwFirst) &&
	       ParseNumber(std::wstring_view(Text.data() + iDash + 1, Text.size() - iDash - 1),
	                   MAXDWORD, Into.dwLast) &&
	       Into.dwFirst <= Into.dwLast;
}

// Section names with commas between them, each at most once.
bool ParseSections(std::wstring_view Text, Options &Into)
{
	Into.dwSections = 0;
	for (;;) {
		const std::size_t iComma = std::min(Text.find(L','), Text.size());
		// No substr(), which throws: nothing here links the C++ runtime.
		const std::wstring_view Name(Text.data(), iComma);
		const auto *const Known = std::find_if(
		        SECTION_NAMES.begin(), SECTION_NAMES.end(),
		        [Name](const SectionName &Entry) { return Entry.Name == Name; });
		if (Known == SECTION_NAMES.end() || (Into.dwSections & Known->Bit) != 0)
			return false;
		Into.dwSections |= Known->Bit;
		if (iComma == Text.size())
			return true;
		Text.remove_prefix(iComma + 1);
	}
}

bool ParseModule(std::wstring_view Argument, LPCWSTR szValue, Options &Into)
{
	const DWORD dwAttributes = WindowsPath(szValue, Into.Module)
	                                   ? GetFileAttributesW(Into.Module.Data())
	                                   : INVALID_FILE_ATTRIBUTES;
	if (dwAttributes == INVALID_FILE_ATTRIBUTES)
		return Refuse(Argument, "no such file");
	if ((dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
		return Refuse(Argument, "a folder, not a module");
	const std::string_view Why = ModuleRefusal(Into.Module.Data());
	return Why.empty() || Refuse(Argument, Why);
}

// A count from 1 to the most; false, after saying why, for another value.
bool ParseCount(std::wstring_view Argument, LPCWSTR szValue, DWORD dwMost, std::string_view Why,
                DWORD &dwValue)
{
	return (ParseNumber(szValue, dwMost, dwValue) && dwValue != 0) || Refuse(Argument, Why);
}

// Each option: its name, and either what its value sets (given the option
// and its value as typed, the value and the options; false, after saying
// why, for a wrong value) or the flag it sets.  README.txt's list, which
// --help prints, says the same for the user.
struct OptionEntry {
	std::wstring_view Name;
	bool (*Take)(std::wstring_view Argument, LPCWSTR szValue, Options &Into);
	bool Options::*Flag;
};

constexpr std::array<OptionEntry, 10> OPTIONS = {{
        {L"--codes",
         [](std::wstring_view Argument, LPCWSTR szValue, Options &Into) {
	         return ParseRange(szValue, Into) ||
	                Refuse(Argument, "not FIRST-LAST, from 0 to 0xFFFFFFFF, FIRST not after "
	                                 "LAST");
         },
         nullptr},
        {L"--every-code", nullptr, &Options::bEveryCode},
        {L"--full", nullptr, &Options::bFull},
        {L"--sample", nullptr, &Options::bSample},
        {L"--workers",
         [](std::wstring_view Argument, LPCWSTR szValue, Options &Into) {
	         DWORD dwValue = 0;
	         const bool bOk = ParseCount(Argument, szValue, MOST_WORKERS,
	                                     "not a number from 1 to 64", dwValue);
	         Into.cWorkers = static_cast<LONG>(dwValue);
	         return bOk;
         },
         nullptr},
        {L"--timeout",
         [](std::wstring_view Argument, LPCWSTR szValue, Options &Into) {
	         return ParseCount(Argument, szValue, MOST_TIMEOUT_SECONDS,
	                           "not a number of seconds from 1 to 3600", Into.dwTimeoutSeconds);
         },
         nullptr},
        {L"--module", ParseModule, nullptr},
        {L"--write-system-directory", nullptr, &Options::bWriteSystem},
        {L"--no-skip", nullptr, &Options::bNoSkip},
        {L"--only",
         [](std::wstring_view Argument, LPCWSTR szValue, Options &Into) {
	         return ParseSections(szValue, Into) ||
	                Refuse(Argument, "not section names with commas, each once: codes, "
	                                 "command-line, streams, anchors, console");
         },
         nullptr},
}};

// The options taken are those that README.txt lists, which --help prints:
// each, and each once, with a value where the list shows one; and --help,
// which is taken before any other, besides.
constexpr bool TakenAsListed()
{
	const auto Listed = [](std::wstring_view Name, bool bValue) {
		return std::count_if(LISTED_OPTIONS.begin(), LISTED_OPTIONS.end(),
		                     [&](const ListedOption &Option) {
			                     return Option.Name == Name && Option.bValue == bValue;
		                     }) == 1;
	};
	return LISTED_OPTIONS.size() == OPTIONS.size() + 1 && Listed(L"--help", false) &&
	       std::all_of(OPTIONS.begin(), OPTIONS.end(), [&](const OptionEntry &Option) {
		       return Listed(Option.Name, Option.Take != nullptr) &&
		              std::count_if(OPTIONS.begin(), OPTIONS.end(),
		                            [&](const OptionEntry &Other) {
			                            return Other.Name == Option.Name;
		                            }) == 1;
	       });
}
static_assert(TakenAsListed(), "the options parsed are not those that README.txt lists");

} // namespace

bool WindowsPath(LPCWSTR szGiven, WideText &Path)
{
	using WineDosName = LPWSTR(CDECL *)(LPCSTR);
	Path.Clear();
	if (szGiven[0] == L'/') {
		const auto DosName = Exported<WineDosName>(GetModuleHandleW(L"kernel32.dll"),
		                                           "wine_get_dos_file_name");
		std::array<char, std::size_t{MAX_PATH} * 3> szUnix{};
		if (DosName == nullptr ||
		    WideCharToMultiByte(CP_UTF8, 0, szGiven, -1, szUnix.data(),
		                        static_cast<int>(szUnix.size()), nullptr, nullptr) == 0)
			return false;
		const HeapTextOwner szDos(DosName(szUnix.data()));
		return szDos.Held() && Path.Append(std::wstring_view(szDos.Get()));
	}
	std::array<WCHAR, MAX_PATH> szFull{};
	const DWORD cch = GetFullPathNameW(szGiven, MAX_PATH, szFull.data(), nullptr);
	return cch != 0 && cch < MAX_PATH && Path.Append(szFull.data(), cch);
}

namespace
{

// The options given so far, each once: a second would silently win over
// the first.  --full names the codes, as --codes does.
class Given
{
public:
	// False, after saying why, for an option given before.
	bool Once(std::wstring_view Option)
	{
		const auto Codes = [](std::wstring_view Name) {
			return Name == L"--full" ? std::wstring_view(L"--codes") : Name;
		};
		const std::span<const std::wstring_view> Earlier = std::span(Names).first(cNames);
		const auto iEarlier =
		        std::find_if(Earlier.begin(), Earlier.end(), [&](std::wstring_view Name) {
			        return Codes(Name) == Codes(Option);
		        });
		if (iEarlier != Earlier.end())
			return Refuse(Option,
			              *iEarlier == Option ? "given twice"
			              : Option == L"--full"
			                      ? "given with --codes, which it would override"
			                      : "given with --full, which it would override");
		// No throwing at(): nothing here links the C++ runtime.
		if (cNames < Names.size())
			*std::next(Names.begin(), static_cast<std::ptrdiff_t>(cNames++)) = Option;
		return true;
	}

private:
	std::array<std::wstring_view, OPTIONS.size()> Names{};
	std::size_t cNames = 0;
};

// The errtext.exe to check, as a path that Windows starts a program from.
bool ParseProgram(LPCWSTR szGiven, Options &Into)
{
	if (!WindowsPath(szGiven, Into.Errtext))
		return Refuse(szGiven, "not a path that Windows can name");
	// CreateProcess starts no program from a longer path.
	if (Into.Errtext.Size() >= MAX_PATH)
		return Refuse(szGiven, "longer than the 259 characters of a path that Windows "
		                       "starts a program from");
	return true;
}

// Without --module, the tests' module that the download holds beside this
// program, if it is there.
void ModuleBesideProgram(Options &Into)
{
	WideText Own;
	const std::wstring_view Self = OwnPath(Own) ? Own.View() : std::wstring_view{};
	const std::size_t iSlash = Self.find_last_of(L'\\');
	WideText Beside;
	if (Into.Module.Size() != 0 || iSlash == std::wstring_view::npos ||
	    !Beside.Append(Self.data(), iSlash + 1) || !Beside.Append(L"netmsg.dll"sv))
		return;
	// Nor, where this program lies in a system directory, Windows' own.
	const DWORD dwAttributes = GetFileAttributesW(Beside.Data());
	if (dwAttributes != INVALID_FILE_ATTRIBUTES &&
	    (dwAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0 && ModuleRefusal(Beside.Data()).empty())
		Into.Module.Append(Beside.View());
}

} // namespace

bool ParseOptions(std::span<wchar_t *const> Args, Options &Into)
{
	// --help anywhere, whatever else is there, as users of other tools
	// expect: they ask how the command line goes, often after a wrong one.
	const std::span<wchar_t *const> Typed = Args.subspan(std::min<std::size_t>(Args.size(), 1));
	if (std::any_of(Typed.begin(), Typed.end(),
	                [](LPCWSTR szArg) { return std::wstring_view(szArg) == L"--help"; }))
		Help();
	Given Seen;
	std::size_t i = 1;
	for (; i < Args.size() && StartsWith(Args[i], L"--"); i++) {
		const std::wstring_view Option(Args[i]);
		const auto *const Entry = std::find_if(
		        OPTIONS.begin(), OPTIONS.end(),
		        [Option](const OptionEntry &Known) { return Known.Name == Option; });
		if (Entry == OPTIONS.end())
			return Refuse(Option, "no such option");
		if (!Seen.Once(Option))
			return false;
		if (Entry->Flag != nullptr) {
			Into.*Entry->Flag = true;
			continue;
		}
		if (i + 1 == Args.size())
			return Refuse(Option, "needs a value");
		const LPCWSTR szValue = Args[++i];
		WideText Argument;
		Argument.Append(Option);
		Argument.Append(L' ');
		Argument.Append(std::wstring_view(szValue));
		if (!Entry->Take(Argument.View(), szValue, Into))
			return false;
	}
	if (i == Args.size())
		return Refuse({}, "name the errtext.exe to check, after the options");
	if (i + 1 != Args.size())
		return Refuse(Args[i + 1], "one errtext.exe only, after the options");
	if (Into.bSample && (Into.bFull || Into.bEveryCode))
		return Refuse(L"--sample",
		              "given with --full or --every-code, which check other codes");
	if (Into.bEveryCode && Into.dwLast - Into.dwFirst >= EVERY_CODE_MOST)
		return Refuse(L"--every-code", "more than 1048576 codes: name fewer with --codes");
	if (!ParseProgram(Args[i], Into))
		return false;
	ModuleBesideProgram(Into);
	return true;
}
