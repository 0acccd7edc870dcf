// The system message table of a POSIX host: the text the operating system
// keeps for error number N is the C library's description of errno N.
#include <windows.h>

#include <algorithm>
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

// The lookup of both widths: the C library's descriptions are ASCII, so
// each byte is one character of either.  The buffer comes from malloc, for
// LocalFree to release: no C++ runtime is linked into the program, so
// there is no operator new to take.
template <typename Char>
DWORD LookUp(DWORD dwFlags, DWORD dwMessageId, DWORD dwLanguageId, Char **ppBuffer, DWORD nSize)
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
	const std::size_t cchText = Description.size() + 1;
	auto *Text = static_cast<Char *>(std::malloc((cchText + 1) * sizeof(Char)));
	if (Text == nullptr)
		return 0;
	const std::span<Char> Buffer(Text, cchText + 1);
	std::ranges::copy(Description, Buffer.begin());
	Buffer[cchText - 1] = '\n';
	Buffer[cchText] = '\0';
	*ppBuffer = Text;
	return static_cast<DWORD>(cchText);
}

} // namespace

DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID /*lpSource*/, DWORD dwMessageId,
                            DWORD dwLanguageId, LPSTR lpBuffer, DWORD nSize,
                            va_list * /*Arguments*/)
{
	return LookUp(dwFlags, dwMessageId, dwLanguageId, reinterpret_cast<LPSTR *>(lpBuffer),
	              nSize);
}

DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID /*lpSource*/, DWORD dwMessageId,
                            DWORD dwLanguageId, LPWSTR lpBuffer, DWORD nSize,
                            va_list * /*Arguments*/)
{
	return LookUp(dwFlags, dwMessageId, dwLanguageId, reinterpret_cast<LPWSTR *>(lpBuffer),
	              nSize);
}

// Fixed memory, the only kind asked for here, is the C library's.
HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes)
{
	return uFlags == LMEM_FIXED ? std::malloc(uBytes) : nullptr;
}

HLOCAL WINAPI LocalFree(HLOCAL hMem)
{
	std::free(hMem);
	return nullptr;
}
