// The system message table of a POSIX host: the text the operating system
// keeps for error number N is the C library's description of errno N.
#include <windows.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <span>
#include <string_view>

namespace
{

// The one form of lookup errtext asks for, with or without a module.
constexpr DWORD SUPPORTED_FLAGS =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;

} // namespace

// The buffer comes from malloc, for LocalFree to release: no C++ runtime
// is linked into the program, so there is no operator new to take.
DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID /*lpSource*/, DWORD dwMessageId,
                            DWORD dwLanguageId, LPSTR lpBuffer, DWORD nSize,
                            va_list * /*Arguments*/)
{
	// LoadLibraryExW loads nothing here, so no handle names a module
	// table; other flags, languages or sizes would be guesses.
	if (dwFlags != SUPPORTED_FLAGS ||
	    dwLanguageId != MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT) || nSize != 0)
		return 0;
	if (dwMessageId > INT_MAX)
		return 0;
	// Unlike strerror, this is null where the library has no text.
	const char *szDescription = strerrordesc_np(static_cast<int>(dwMessageId));
	if (szDescription == nullptr)
		return 0;

	// A message table's texts carry their own line end.
	const std::string_view Description(szDescription);
	auto *Text = static_cast<char *>(std::malloc(Description.size() + 2));
	if (Text == nullptr)
		return 0;
	const std::span<char> Buffer(Text, Description.size() + 2);
	Description.copy(Buffer.data(), Description.size());
	Buffer[Description.size()] = '\n';
	Buffer[Description.size() + 1] = '\0';
	*reinterpret_cast<LPSTR *>(lpBuffer) = Text;
	return static_cast<DWORD>(Description.size() + 1);
}

HLOCAL WINAPI LocalFree(HLOCAL hMem)
{
	std::free(hMem);
	return nullptr;
}
