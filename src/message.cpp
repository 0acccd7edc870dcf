#include <windows.h>
#include <lmerr.h>

#include <algorithm>
#include <array>
#include <memory>
#include <span>
#include <type_traits>

#include "message.h"

namespace
{

// What was acquired is released with the platform's own function when its
// owner goes out of scope, and only when it was acquired: a null handle or
// buffer releases nothing.
template <auto Release> using Releaser = std::integral_constant<decltype(Release), Release>;
using ModuleOwner = std::unique_ptr<std::remove_pointer_t<HMODULE>, Releaser<FreeLibrary>>;
using BufferOwner = std::unique_ptr<CHAR, Releaser<LocalFree>>;

constexpr auto szModuleName = std::to_array(L"\\netmsg.dll");

// The network message module from the system directory, or null.  Only
// that copy is trusted: the ordinary module search would try the
// program's directory, the current directory and PATH as well, and a
// netmsg.dll planted in any of them would choose the text we print.
[[nodiscard]] HMODULE LoadSystemMessageModule()
{
	std::array<WCHAR, MAX_PATH> szModulePath{};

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
	LPSTR MessageBuffer = nullptr;
	DWORD dwBytesWritten = 0;

	// Released last, also when no text is found.
	const ModuleOwner hMessageModule(dwMessageId >= NERR_BASE && dwMessageId <= MAX_NERR
	                                         ? LoadSystemMessageModule()
	                                         : nullptr);
	if (hMessageModule != nullptr)
		dwLookupFlags |= FORMAT_MESSAGE_FROM_HMODULE;

	const DWORD dwTextLength =
	        FormatMessageA(dwLookupFlags, hMessageModule.get(), dwMessageId,
	                       MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
	                       reinterpret_cast<LPSTR>(&MessageBuffer), 0, nullptr);
	if (dwTextLength != 0) {
		// Released right after the write.
		const BufferOwner Text(MessageBuffer);
		WriteFile(GetStdHandle(STD_ERROR_HANDLE), Text.get(), dwTextLength, &dwBytesWritten,
		          nullptr);
	}
}
