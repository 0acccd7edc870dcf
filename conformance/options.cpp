/*
 * Turns the command line into an Options, or refuses it with a message and the usage lines on
 * standard error. ParseOptions walks the arguments once, handing numbers to ParseNumber and
 * ParseRange and paths to WindowsPath, and writes each value into Into as it goes. The first
 * argument that is wrong ends the walk through Refuse, so after false Into may be partly filled
 * and is not to be used.
 */
#include "options.h"

#include <cwchar>
#include <string_view>

#include "report.h"

namespace
{

constexpr std::string_view USAGE_TEXT =
        "usage: errtext-conformance [--codes FIRST-LAST] [--every-code] [--full] [--workers N]\n"
        "       [--timeout SECONDS] [--module PATH\\netmsg.dll] [--write-system-directory]\n"
        "       [--no-skip] PATH\\errtext.exe\n"
        "  --codes        the range of codes looked up (0-20000; at most 0-65535)\n"
        "  --every-code   every code of the range, not only those with a text, the\n"
        "                 network range and every 50th\n"
        "  --full         every code from 0 to 65535\n"
        "  --workers      runs at once (1-64; 4)\n"
        "  --timeout      the seconds one run of errtext may take (1-3600; 60)\n"
        "  --module       the tests' netmsg.dll, for the rows that plant one\n"
        "  --write-system-directory  also the rows that put the module into the\n"
        "                 system directory (for Wine and throwaway machines)\n"
        "  --no-skip      a check that the options ask for and that cannot run\n"
        "                 fails, rather than being skipped\n";

// The wrong argument and why, then the usage lines.
bool Refuse(std::wstring_view Argument, std::string_view Why)
{
	Bytes Text;
	static_cast<void>(Text.Append(std::string_view("errtext-conformance: ")));
	AppendUtf8(Argument, Text);
	static_cast<void>(Text.Append(std::string_view(": ")) && Text.Append(Why) &&
	                  Text.Append(std::string_view("\r\n")));
	// USAGE_TEXT ends its lines with LF alone; the CR is added here, because WriteFile sends the
	// bytes as they are.
	for (const char c : USAGE_TEXT)
		static_cast<void>((c == '\n' && !Text.Append('\r')) || Text.Append(c));
	DWORD cbWritten = 0;
	WriteFile(GetStdHandle(STD_ERROR_HANDLE), Text.Data(), static_cast<DWORD>(Text.Size()),
	          &cbWritten, nullptr);
	// False on every path, so that a caller can refuse and return in one statement.
	return false;
}

// Takes decimal digits only: a sign, a space or an empty text is refused. The limit is tested
// after each digit, so the value cannot wrap as long as dwLast * 10 + 9 fits in a DWORD. With a
// limit of 65535, "65536" goes from 6553 to 65536 and is refused. After false, dwValue may hold
// part of the number.
bool ParseNumber(std::wstring_view Text, DWORD dwLast, DWORD &dwValue)
{
	dwValue = 0;
	if (Text.empty())
		return false;
	for (const WCHAR c : Text) {
		if (c < L'0' || c > L'9')
			return false;
		dwValue = dwValue * 10 + static_cast<DWORD>(c - L'0');
		if (dwValue > dwLast)
			return false;
	}
	return true;
}

// Splits at the first dash: "0-20000" gives 0 and 20000, and "7-7" is a range of one code. "5-"
// and "-5" leave one side empty, and "1-2-3" leaves a dash in the second, all of which ParseNumber
// refuses.
bool ParseRange(std::wstring_view Text, Options &Into)
{
	const std::size_t iDash = Text.find(L'-');
	return iDash != std::wstring_view::npos &&
	       ParseNumber(std::wstring_view(Text.data(), iDash), LAST_CODE, Into.dwFirst) &&
	       ParseNumber(std::wstring_view(Text.data() + iDash + 1, Text.size() - iDash - 1),
	                   LAST_CODE, Into.dwLast) &&
	       Into.dwFirst <= Into.dwLast;
}

} // namespace

bool WindowsPath(LPCWSTR szGiven, WideText &Path)
{
	using WineDosName = LPWSTR(CDECL *)(LPCSTR);
	Path.Clear();
	// A leading slash is taken for a host path. Only Wine's kernel32.dll exports the function that
	// converts one, so without it the path is refused.
	if (szGiven[0] == L'/') {
		const auto DosName =
		        reinterpret_cast<WineDosName>(reinterpret_cast<void *>(GetProcAddress(
		                GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
		char szUnix[MAX_PATH * 3];
		// The length of -1 converts the terminator too, so szUnix is a complete C string. A path
		// whose UTF-8 form needs more than the 780 bytes fails here.
		if (DosName == nullptr || WideCharToMultiByte(CP_UTF8, 0, szGiven, -1, szUnix,
		                                              sizeof szUnix, nullptr, nullptr) == 0)
			return false;
		const LPWSTR szDos = DosName(szUnix);
		const bool bOk = szDos != nullptr && Path.Append(std::wstring_view(szDos));
		// The returned string comes from the process heap and is this function's to free, once
		// Path has its copy.
		HeapFree(GetProcessHeap(), 0, szDos);
		return bOk;
	}
	WCHAR szFull[MAX_PATH];
	const DWORD cch = GetFullPathNameW(szGiven, MAX_PATH, szFull, nullptr);
	// When the path does not fit, GetFullPathNameW returns the size it needs, which is MAX_PATH or
	// more, and szFull holds no usable path.
	return cch != 0 && cch < MAX_PATH && Path.Append(szFull, cch);
}

bool ParseOptions(int argc, wchar_t *argv[], Options &Into)
{
	int i = 1;
	// The first argument that does not start with "--" ends the options. A later option overwrites
	// an earlier one: "--full --codes 1-9" looks up 1 to 9, with bEveryCode still set.
	for (; i < argc && std::wstring_view(argv[i]).starts_with(L"--"); i++) {
		const std::wstring_view Option(argv[i]);
		if (Option == L"--every-code") {
			Into.bEveryCode = true;
			continue;
		}
		if (Option == L"--full") {
			Into.dwFirst = 0;
			Into.dwLast = LAST_CODE;
			Into.bEveryCode = true;
			continue;
		}
		if (Option == L"--write-system-directory") {
			Into.bWriteSystem = true;
			continue;
		}
		if (Option == L"--no-skip") {
			Into.bNoSkip = true;
			continue;
		}
		if (Option != L"--codes" && Option != L"--workers" && Option != L"--timeout" &&
		    Option != L"--module")
			return Refuse(Option, "no such option");
		if (i + 1 == argc)
			return Refuse(Option, "needs a value");
		// The next argument is the value whatever it looks like, even "--full"; stepping i past it
		// keeps the loop from reading it as an option.
		const LPCWSTR szValue = argv[++i];
		WideText Argument;
		static_cast<void>(Argument.Append(Option) && Argument.Append(L' ') &&
		                  Argument.Append(std::wstring_view(szValue)));
		DWORD dwValue = 0;
		if (Option == L"--codes") {
			if (!ParseRange(szValue, Into))
				return Refuse(Argument.View(), "not FIRST-LAST, from 0 to 65535, "
				                               "FIRST not after LAST");
		} else if (Option == L"--workers") {
			// ParseNumber has no lower limit, so 0 is refused separately, here and for the
			// time-out.
			if (!ParseNumber(szValue, 64, dwValue) || dwValue == 0)
				return Refuse(Argument.View(), "not a number from 1 to 64");
			Into.cWorkers = static_cast<LONG>(dwValue);
		} else if (Option == L"--timeout") {
			if (!ParseNumber(szValue, 3600, dwValue) || dwValue == 0)
				return Refuse(Argument.View(),
				              "not a number of seconds from 1 to 3600");
			Into.dwTimeoutSeconds = dwValue;
		} else {
			// A path that WindowsPath cannot convert is reported in the same way as a file that is
			// not there.
			const DWORD dwAttributes = WindowsPath(szValue, Into.Module)
			                                   ? GetFileAttributesW(Into.Module.Data())
			                                   : INVALID_FILE_ATTRIBUTES;
			if (dwAttributes == INVALID_FILE_ATTRIBUTES)
				return Refuse(Argument.View(), "no such file");
			if ((dwAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
				return Refuse(Argument.View(), "a folder, not a module");
		}
	}
	if (i == argc)
		return Refuse(L"errtext-conformance", "name the errtext.exe to check");
	// The program's path must come last, so an option placed after it is refused here too, and
	// named in the message.
	if (i + 1 != argc)
		return Refuse(argv[i + 1], "one errtext.exe only, after the options");
	// Only the path's form is settled here; whether a file is there is not looked at.
	if (!WindowsPath(argv[i], Into.Errtext))
		return Refuse(argv[i], "not a path that Windows can name");
	return true;
}
