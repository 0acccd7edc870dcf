// Wide characters to the ANSI code page, which on a POSIX host is the
// start-up's encoding: UTF-8, with the escapes of bytes that were not
// UTF-8 turned back into those bytes, so a name comes back as it came in.
#include <windows.h>

#include <algorithm>
#include <array>
#include <climits>
#include <span>

#include "utf8.h"

// The ANSI code page is UTF-8, as Windows lets a user choose.
UINT WINAPI GetACP()
{
	return CP_UTF8;
}

// Only what errtext asks for: CP_ACP with no flags, and no default
// character of the caller's (one that UTF-8 cannot encode becomes '?').
// WC_NO_BEST_FIT_CHARS is refused, as Windows refuses every flag but
// WC_ERR_INVALID_CHARS for UTF-8; that one is never asked for.
// Returns the byte count, or 0 when the bytes do not fit.
// The signature is the API's: the last pointer stays writable.
// NOLINTBEGIN(readability-non-const-parameter)
int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                               LPBOOL lpUsedDefaultChar)
// NOLINTEND(readability-non-const-parameter)
{
	if (CodePage != CP_ACP || dwFlags != 0 || lpDefaultChar != nullptr ||
	    lpUsedDefaultChar != nullptr || lpWideCharStr == nullptr || cbMultiByte < 0)
		return 0;
	// -1: up to and with the NUL.
	std::size_t cchWide = 0;
	if (cchWideChar < 0)
		while (lpWideCharStr[cchWide++] != 0)
			;
	else
		cchWide = static_cast<std::size_t>(cchWideChar);
	const std::span<const WCHAR> Wide(lpWideCharStr, cchWide);
	const std::span<CHAR> Out(lpMultiByteStr, lpMultiByteStr == nullptr
	                                                  ? 0
	                                                  : static_cast<std::size_t>(cbMultiByte));

	std::size_t cbTotal = 0;
	for (const WCHAR wc : Wide) {
		std::array<char, UTF8_MAX_BYTES> Bytes{};
		const std::size_t cb = EncodeUtf8(wc, Bytes);
		if (cbMultiByte != 0) {
			if (cb > Out.size() - cbTotal)
				return 0;
			std::ranges::copy(std::span(Bytes).first(cb), Out.subspan(cbTotal).begin());
		}
		cbTotal += cb;
	}
	return cbTotal > INT_MAX ? 0 : static_cast<int>(cbTotal);
}
