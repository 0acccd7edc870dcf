// errtext: writes the text that the operating system keeps for an error
// number to standard error.

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <initializer_list>
#include <string_view>

#include "message.h"
#include "release.h"

namespace
{

// Counted here: wcslen would be one more symbol for every run to bind.
std::size_t Length(LPCWSTR sz)
{
	std::size_t cch = 0;
	while (sz[cch] != 0)
		cch++;
	return cch;
}

// The most bytes one wide character becomes in any ANSI code page, UTF-8
// included, and in the POSIX layer's encoding.
constexpr std::size_t MAX_ANSI_BYTES = 4;

// Writes the two usage lines in one write.  A console is given the wide
// characters, which it shows whatever its code page; anything else gets
// the ANSI code page's bytes, through the runtime's stream, whose text mode
// ends the lines as the platform does.
void WriteUsage(std::wstring_view Name)
{
	using namespace std::string_view_literals;
	const std::initializer_list<std::wstring_view> Parts = {
	        L"Usage: "sv, Name, L" <error number>\n"sv, L"Example: "sv, Name, L" 1234\n"sv};
	DWORD dwConsoleMode = 0;

	const HANDLE hStdError = GetStdHandle(STD_ERROR_HANDLE);
	const bool bConsole = GetConsoleMode(hStdError, &dwConsoleMode) != FALSE;

	// One argument is far shorter than INT_MAX characters on any host.
	std::size_t cchText = 0;
	for (const std::wstring_view Part : Parts)
		cchText += Part.size();
	const std::size_t cbBytes = cchText * MAX_ANSI_BYTES;
	// The text, then room for its bytes.
	const LocalOwner<WCHAR> Text(static_cast<LPWSTR>(
	        LocalAlloc(LMEM_FIXED, cchText * sizeof(WCHAR) + (bConsole ? 0 : cbBytes))));
	if (Text == nullptr)
		return;
	// memcpy, not the overlap-safe memmove that a copy would be: the
	// program binds memcpy anyway, and one symbol fewer is a faster start.
	LPWSTR Next = Text.get();
	for (const std::wstring_view Part : Parts) {
		std::memcpy(Next, Part.data(), Part.size() * sizeof(WCHAR));
		Next += Part.size();
	}

	if (bConsole) {
		DWORD dwCharsWritten = 0;
		WriteConsoleW(hStdError, Text.get(), static_cast<DWORD>(cchText), &dwCharsWritten,
		              nullptr);
		return;
	}
	auto *const Bytes = reinterpret_cast<LPSTR>(Next);
	// A character that the code page lacks becomes its default character,
	// not a look-alike: a "d" for a delta would name another file.
	const int cbText = WideCharToMultiByte(CP_ACP, WC_NO_BEST_FIT_CHARS, Text.get(),
	                                       static_cast<int>(cchText), Bytes,
	                                       static_cast<int>(cbBytes), nullptr, nullptr);
	if (cbText > 0)
		static_cast<void>(std::fwrite(Bytes, 1, static_cast<std::size_t>(cbText), stderr));
}

} // namespace

// The start-up calls the entry point by its C name.
extern "C" int wmain(int argc, wchar_t *argv[], wchar_t * /*envp*/[])
{
	if (argc != 2) {
		// Started with no arguments at all, a program has no name.
		const LPCWSTR szName = argv[0] == nullptr ? L"(null)" : argv[0];
		// Nothing better to do if even this cannot be written.
		WriteUsage({szName, Length(szName)});
		return 1;
	}

	// A negative number is taken bit for bit: -1 asks for 0xFFFFFFFF.
	WriteMessageText(static_cast<DWORD>(_wtoi(argv[1])));
	return 0;
}
