#include <windows.h>
#include <lmerr.h>

#include <algorithm>
#include <array>
#include <span>

#include "message.h"
#include "release.h"

namespace
{

constexpr auto szModuleName = std::to_array(L"\\netmsg.dll");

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
	if (cchSystemDirectory == 0 || cchSystemDirectory > MAX_PATH - std::size(szModuleName))
		return nullptr;
	std::ranges::copy(szModuleName,
	                  std::span(szModulePath).subspan(cchSystemDirectory).begin());
	return LoadLibraryExW(szModulePath.data(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

} // namespace

// Codes from NERR_BASE to MAX_NERR also have their text in the network
// message module, which is searched before the system's table.
void WriteMessageText(DWORD dwMessageId)
{
	DWORD dwLookupFlags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
	                      FORMAT_MESSAGE_FROM_SYSTEM;
	const DWORD dwLanguageId = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);
	DWORD dwConsoleMode = 0;

	// Released last, also when no text is found.
	const ModuleOwner hMessageModule(dwMessageId >= NERR_BASE && dwMessageId <= MAX_NERR
	                                         ? LoadSystemMessageModule()
	                                         : nullptr);
	if (hMessageModule != nullptr)
		dwLookupFlags |= FORMAT_MESSAGE_FROM_HMODULE;

	// A console shows bytes through its own code page, which is not the
	// ANSI one, so it is given the system's text as wide characters.
	// Anything else gets the ANSI bytes, which scripts and files rely on.
	const HANDLE hStdError = GetStdHandle(STD_ERROR_HANDLE);
	if (GetConsoleMode(hStdError, &dwConsoleMode) != FALSE) {
		LPWSTR MessageBuffer = nullptr;
		DWORD dwCharsWritten = 0;
		const DWORD cchText = FormatMessageW(
		        dwLookupFlags, hMessageModule.get(), dwMessageId, dwLanguageId,
		        reinterpret_cast<LPWSTR>(&MessageBuffer), 0, nullptr);
		if (cchText != 0) {
			// Released right after the write.
			const LocalOwner<WCHAR> Text(MessageBuffer);
			WriteConsoleW(hStdError, Text.get(), cchText, &dwCharsWritten, nullptr);
		}
		return;
	}

	LPSTR MessageBuffer = nullptr;
	DWORD dwBytesWritten = 0;
	const DWORD dwTextLength =
	        FormatMessageA(dwLookupFlags, hMessageModule.get(), dwMessageId, dwLanguageId,
	                       reinterpret_cast<LPSTR>(&MessageBuffer), 0, nullptr);
	if (dwTextLength != 0) {
		// Released right after the write.
		const LocalOwner<CHAR> Text(MessageBuffer);
		WriteFile(hStdError, Text.get(), dwTextLength, &dwBytesWritten, nullptr);
	}
}
