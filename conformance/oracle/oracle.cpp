#include "oracle/oracle.h"

#include <array>
#include <string_view>

#include "usage.h"

using namespace std::string_view_literals;

namespace
{

// The buffer the system allocates, and the text as it is.
constexpr DWORD LOOKUP_FLAGS = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS;
// The tests build a copy of this program that asks for another language
// than the user's, to see a lookup fail otherwise than for want of a text.
#ifdef ERRTEXT_NO_TEXTS_LANGUAGE
constexpr DWORD LOOKUP_LANGUAGE = ERRTEXT_NO_TEXTS_LANGUAGE;
#else
constexpr DWORD LOOKUP_LANGUAGE = USER_LANGUAGE;
#endif

template <typename Char>
DWORD Format(DWORD dwFrom, HMODULE hModule, DWORD dwCode, DWORD dwLanguage, Buffer<Char> &Text)
{
	const DWORD dwFlags = LOOKUP_FLAGS | dwFrom;
	Char *Found = nullptr;
	DWORD cch = 0;
	if constexpr (sizeof(Char) == 1)
		cch = FormatMessageA(dwFlags, hModule, dwCode, dwLanguage,
		                     reinterpret_cast<LPSTR>(&Found), 0, nullptr);
	else
		cch = FormatMessageW(dwFlags, hModule, dwCode, dwLanguage,
		                     reinterpret_cast<LPWSTR>(&Found), 0, nullptr);
	Text.Clear();
	if (cch == 0) {
		const DWORD dwError = GetLastError();
		return dwError == ERROR_MR_MID_NOT_FOUND ? 0 : dwError;
	}
	const LocalOwner<Char> Owned(Found);
	return Text.Append(Found, cch) ? 0 : ERROR_NOT_ENOUGH_MEMORY;
}

bool Usage(LPCWSTR szName, WideText &Text)
{
	const std::wstring_view Name(szName);
	Text.Clear();
	return Text.Append(USAGE_BEFORE_NAME) && Text.Append(Name) &&
	       Text.Append(USAGE_AFTER_NAME) && Text.Append(Name) && Text.Append(USAGE_END);
}

} // namespace

DWORD FormatText(DWORD dwFrom, HMODULE hModule, DWORD dwCode, DWORD dwLanguage, Bytes &Text)
{
	return Format(dwFrom, hModule, dwCode, dwLanguage, Text);
}

DWORD FormatText(DWORD dwFrom, HMODULE hModule, DWORD dwCode, DWORD dwLanguage, ::WideText &Text)
{
	return Format(dwFrom, hModule, dwCode, dwLanguage, Text);
}

void Oracle::Load()
{
	::WideText Path;
	m_Module.Reset(SystemModulePath(Path)
	                       ? LoadLibraryExW(Path.Data(), nullptr, LOAD_LIBRARY_AS_DATAFILE)
	                       : nullptr);
}

// The module for the range, as errtext offers it, and the system table.
template <typename Char> DWORD Oracle::LookUp(DWORD dwCode, Buffer<Char> &Text) const
{
	const bool bModule = InNetworkRange(dwCode) && HasModule();
	return Format(FORMAT_MESSAGE_FROM_SYSTEM | (bModule ? FORMAT_MESSAGE_FROM_HMODULE : 0),
	              bModule ? m_Module.Get() : nullptr, dwCode, LOOKUP_LANGUAGE, Text);
}

DWORD Oracle::Text(DWORD dwCode, Bytes &Text) const
{
	return LookUp(dwCode, Text);
}

DWORD Oracle::TextWide(DWORD dwCode, ::WideText &Text) const
{
	return LookUp(dwCode, Text);
}

DWORD Oracle::SystemText(DWORD dwCode, Bytes &Text)
{
	return Format(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, dwCode, USER_LANGUAGE, Text);
}

DWORD Oracle::ModuleText(DWORD dwCode, Bytes &Text) const
{
	Text.Clear();
	if (!HasModule())
		return 0;
	return Format(FORMAT_MESSAGE_FROM_HMODULE, m_Module.Get(), dwCode, USER_LANGUAGE, Text);
}

bool SystemModulePath(::WideText &Path)
{
	std::array<WCHAR, MAX_PATH> szDirectory{};
	const UINT cch = GetSystemDirectoryW(szDirectory.data(), MAX_PATH);
	Path.Clear();
	return cch != 0 && cch < MAX_PATH && Path.Append(szDirectory.data(), cch) &&
	       Path.Append(L"\\netmsg.dll"sv);
}

bool OtherSystemModulePath(::WideText &Path)
{
	std::array<WCHAR, MAX_PATH> szDirectory{};
	Path.Clear();
#ifdef _WIN64
	// A 64-bit program's other is the 32-bit system directory.
	const UINT cch = GetSystemWow64DirectoryW(szDirectory.data(), MAX_PATH);
#else
	// A 32-bit program under WoW64 reaches the 64-bit one as Sysnative.
	BOOL bWow64 = FALSE;
	if (IsWow64Process(GetCurrentProcess(), &bWow64) == FALSE || bWow64 == FALSE)
		return false;
	const UINT cch = GetWindowsDirectoryW(szDirectory.data(), MAX_PATH);
#endif
	if (cch == 0 || cch >= MAX_PATH || !Path.Append(szDirectory.data(), cch))
		return false;
#ifndef _WIN64
	if (!Path.Append(L"\\Sysnative"sv))
		return false;
#endif
	return Path.Append(L"\\netmsg.dll"sv);
}

bool UsageWide(LPCWSTR szName, ::WideText &Text)
{
	return Usage(szName, Text);
}

bool UsageBytes(LPCWSTR szName, Bytes &Text)
{
	::WideText Wide;
	if (!Usage(szName, Wide))
		return false;
	// A redirect gets the ANSI code page's bytes, with the code page's
	// default character for what it lacks; UTF-8 lacks nothing and takes
	// no flag.  The stream's text mode ends each line with CR LF.
	const DWORD dwFlags = GetACP() == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS;
	const int cb =
	        WideCharToMultiByte(CP_ACP, dwFlags, Wide.Data(), static_cast<int>(Wide.Size()),
	                            nullptr, 0, nullptr, nullptr);
	Bytes Narrow;
	Text.Clear();
	if (cb <= 0)
		return Wide.Size() == 0;
	if (!Narrow.AppendZeros(static_cast<std::size_t>(cb)))
		return false;
	WideCharToMultiByte(CP_ACP, dwFlags, Wide.Data(), static_cast<int>(Wide.Size()),
	                    Narrow.Data(), cb, nullptr, nullptr);
	for (const char c : Narrow.View())
		if ((c == '\n' && !Text.Append('\r')) || !Text.Append(c))
			return false;
	return true;
}
