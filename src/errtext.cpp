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
#include "usage.h"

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

// Before Windows 8 a console write of more than about 64 KB fails whole
// (the console's buffer comes from a shared heap of that size), so a long
// text goes to a console in pieces of at most this many characters.
constexpr std::size_t MAX_CONSOLE_PIECE = 8192;

// Writes the text to a console piece by piece, never splitting a surrogate
// pair, and stops at the first piece that fails: what follows a hole would
// read as if nothing were missing.
void WriteConsoleText(HANDLE hConsole, std::wstring_view Text)
{
	DWORD dwCharsWritten = 0;

	while (!Text.empty()) {
		std::size_t cchPiece = Text.size();
		if (cchPiece > MAX_CONSOLE_PIECE)
			cchPiece = IS_HIGH_SURROGATE(Text[MAX_CONSOLE_PIECE - 1])
			                   ? MAX_CONSOLE_PIECE - 1
			                   : MAX_CONSOLE_PIECE;
		if (WriteConsoleW(hConsole, Text.data(), static_cast<DWORD>(cchPiece),
		                  &dwCharsWritten, nullptr) == FALSE)
			return;
		Text.remove_prefix(cchPiece);
	}
}

// Writes the two usage lines.  A console is given the wide characters,
// which it shows whatever its code page; anything else gets the ANSI code
// page's bytes in one write, through the runtime's stream, whose text mode
// ends the lines as the platform does.
void WriteUsage(std::wstring_view Name)
{
	const std::initializer_list<std::wstring_view> Parts = {USAGE_BEFORE_NAME, Name,
	                                                        USAGE_AFTER_NAME, Name, USAGE_END};
	DWORD dwConsoleMode = 0;

	const HANDLE hStdError = GetStdHandle(STD_ERROR_HANDLE);
	const bool bConsole = GetConsoleMode(hStdError, &dwConsoleMode) != FALSE;

	// One argument is far shorter than INT_MAX characters on any host.
	const std::size_t cchText = USAGE_BEFORE_NAME.size() + USAGE_AFTER_NAME.size() +
	                            USAGE_END.size() + 2 * Name.size();
	const std::size_t cbBytes = cchText * MAX_ANSI_BYTES;
	// The text, then room for its bytes, which a console does not use.
	const LocalOwner<WCHAR> Text(
	        static_cast<LPWSTR>(LocalAlloc(LMEM_FIXED, cchText * sizeof(WCHAR) + cbBytes)));
	if (!Text.Held())
		return;
	// memcpy, not the overlap-safe memmove that a copy would be: the
	// program binds memcpy anyway, and one symbol fewer is a faster start.
	LPWSTR Next = Text.Get();
	for (const std::wstring_view Part : Parts) {
		std::memcpy(Next, Part.data(), Part.size() * sizeof(WCHAR));
		Next += Part.size();
	}

	if (bConsole) {
		WriteConsoleText(hStdError, {Text.Get(), cchText});
		return;
	}
	// A character that the code page lacks becomes its default character,
	// not a look-alike: a "d" for a delta would name another file.  UTF-8
	// lacks none, and refuses the flag.
	const DWORD dwFlags = GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
	auto *const Bytes = reinterpret_cast<LPSTR>(Next);
	const int cbText =
	        WideCharToMultiByte(CP_ACP, dwFlags, Text.Get(), static_cast<int>(cchText), Bytes,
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
