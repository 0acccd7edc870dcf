#include <windows.h>
#include <lmerr.h>

#include <algorithm>
#include <array>
#include <span>

#include "message.h"
#include "release.h"

namespace
{

constexpr auto MODULE_NAME = std::to_array(L"\\netmsg.dll");

// The network message module from the system directory, or null.  Only
// that copy is trusted: the ordinary module search would try the
// program's directory, the current directory and PATH as well, and a
// netmsg.dll planted in any of them would choose the text we print.
[[nodiscard]] HMODULE LoadSystemMessageModule()
{
	// Filled by GetSystemDirectoryW; nothing past what it wrote is read.
	std::array<WCHAR, MAX_PATH> szModulePath; // NOLINT(cppcoreguidelines-pro-type-member-init)

	// 0 is failure; a count that leaves no room for the module's name (or
	// the size the buffer would need) is no use either.
	const UINT cchSystemDirectory = GetSystemDirectoryW(szModulePath.data(), MAX_PATH);
	if (cchSystemDirectory == 0 || cchSystemDirectory > MAX_PATH - std::size(MODULE_NAME))
		return nullptr;
	std::ranges::copy(MODULE_NAME, std::span(szModulePath).subspan(cchSystemDirectory).begin());
	return LoadLibraryExW(szModulePath.data(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

// The lookup and the write of each width: bytes in the ANSI code page for
// a file or a pipe, which scripts and files rely on; wide characters for a
// console, which shows bytes through its own code page, not the ANSI one.
DWORD FormatMessageInto(DWORD dwLookupFlags, HMODULE hMessageModule, DWORD dwMessageId,
                        LPSTR *pMessageBuffer)
{
	return FormatMessageA(dwLookupFlags, hMessageModule, dwMessageId,
	                      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
	                      reinterpret_cast<LPSTR>(pMessageBuffer), 0, nullptr);
}

DWORD FormatMessageInto(DWORD dwLookupFlags, HMODULE hMessageModule, DWORD dwMessageId,
                        LPWSTR *pMessageBuffer)
{
	return FormatMessageW(dwLookupFlags, hMessageModule, dwMessageId,
	                      MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
	                      reinterpret_cast<LPWSTR>(pMessageBuffer), 0, nullptr);
}

void WriteText(HANDLE hStdError, LPCSTR Text, DWORD dwTextLength)
{
	DWORD dwBytesWritten = 0;
	WriteFile(hStdError, Text, dwTextLength, &dwBytesWritten, nullptr);
}

void WriteText(HANDLE hStdError, LPCWSTR Text, DWORD dwTextLength)
{
	DWORD dwCharsWritten = 0;
	WriteConsoleW(hStdError, Text, dwTextLength, &dwCharsWritten, nullptr);
}

// Looks the text up in the width that Char is, and writes it whole.
template <typename Char>
void WriteLookedUpText(HANDLE hStdError, HMODULE hMessageModule, DWORD dwLookupFlags,
                       DWORD dwMessageId)
{
	Char *MessageBuffer = nullptr;
	const DWORD dwTextLength =
	        FormatMessageInto(dwLookupFlags, hMessageModule, dwMessageId, &MessageBuffer);
	// Released right after the write; a lookup that found nothing
	// allocated nothing, and nothing is released.
	const LocalOwner<Char> Text(MessageBuffer);
	if (dwTextLength != 0)
		WriteText(hStdError, Text.Get(), dwTextLength);
}

} // namespace

// Codes from NERR_BASE to MAX_NERR also have their text in the network
// message module, which is searched before the system's table.
void WriteMessageText(DWORD dwMessageId)
{
	DWORD dwLookupFlags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
	                      FORMAT_MESSAGE_FROM_SYSTEM;
	DWORD dwConsoleMode = 0;

	// Released last, also when no text is found.
	const ModuleOwner hMessageModule(dwMessageId >= NERR_BASE && dwMessageId <= MAX_NERR
	                                         ? LoadSystemMessageModule()
	                                         : nullptr);
	if (hMessageModule.Held())
		dwLookupFlags |= FORMAT_MESSAGE_FROM_HMODULE;

	const HANDLE hStdError = GetStdHandle(STD_ERROR_HANDLE);
	if (GetConsoleMode(hStdError, &dwConsoleMode) != FALSE)
		WriteLookedUpText<WCHAR>(hStdError, hMessageModule.Get(), dwLookupFlags,
		                         dwMessageId);
	else
		WriteLookedUpText<CHAR>(hStdError, hMessageModule.Get(), dwLookupFlags,
		                        dwMessageId);
}
