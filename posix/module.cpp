// Modules: a POSIX host has no network message module, nor any other
// module with a message table.
#include <windows.h>

#include <algorithm>
#include <span>
#include <string_view>

namespace
{

// Where the host keeps its shared libraries.
constexpr std::wstring_view SYSTEM_DIRECTORY = L"/usr/lib";

} // namespace

UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize)
{
	const auto cchDirectory = static_cast<UINT>(SYSTEM_DIRECTORY.size());

	if (uSize <= cchDirectory)
		return cchDirectory + 1;
	const std::span<WCHAR> Buffer(lpBuffer, uSize);
	std::ranges::copy(SYSTEM_DIRECTORY, Buffer.begin());
	Buffer[cchDirectory] = L'\0';
	return cchDirectory;
}

// Fails without searching for or opening any file.
HMODULE WINAPI LoadLibraryExW(LPCWSTR /*lpLibFileName*/, HANDLE /*hFile*/, DWORD /*dwFlags*/)
{
	return nullptr;
}

// No handle is ever handed out, so none can be released.
BOOL WINAPI FreeLibrary(HMODULE /*hLibModule*/)
{
	return FALSE;
}
