/*
 * Asks FormatMessage in this process for the texts that errtext's output is compared with, and
 * builds the expected usage lines. Oracle owns the handle of the system directory's netmsg.dll:
 * Load must run before the module can answer, and Unload or the destructor releases it. Text and
 * WideText go through LookUp, which picks the sources for a code, and then Format, which makes the
 * call and copies the result. The free functions build the module's paths and the usage text in
 * its wide and redirected forms.
 */
#include "oracle.h"

namespace
{

// Inserts such as %1 stay in the text as they are, which is why Format can pass no arguments.
constexpr DWORD BASE_FLAGS =
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_FROM_SYSTEM;
constexpr DWORD LANGUAGE = MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT);

bool InRange(DWORD dwCode)
{
	return dwCode >= FIRST_NETWORK_CODE && dwCode <= LAST_NETWORK_CODE;
}

// A code without a text is an answer, not a failure: Text is left empty and the result is true.
// False means only that the text could not be copied into the buffer.
template <typename Char>
bool Format(DWORD dwFlags, HMODULE hModule, DWORD dwCode, Buffer<Char> &Text)
{
	// With FORMAT_MESSAGE_ALLOCATE_BUFFER the call stores the address of a buffer it allocates, so
	// it is given the address of Found, cast to the string type it declares. LocalFree must
	// release that buffer, whether or not the copy worked.
	Char *Found = nullptr;
	DWORD cch = 0;
	if constexpr (sizeof(Char) == 1)
		cch = FormatMessageA(dwFlags, hModule, dwCode, LANGUAGE,
		                     reinterpret_cast<LPSTR>(&Found), 0, nullptr);
	else
		cch = FormatMessageW(dwFlags, hModule, dwCode, LANGUAGE,
		                     reinterpret_cast<LPWSTR>(&Found), 0, nullptr);
	Text.Clear();
	if (cch == 0)
		return true;
	const bool bOk = Text.Append(Found, cch);
	LocalFree(Found);
	return bOk;
}

bool Usage(LPCWSTR szName, WideText &Text)
{
	const std::wstring_view Name(szName);
	Text.Clear();
	return Text.Append(std::wstring_view(L"Usage: ")) && Text.Append(Name) &&
	       Text.Append(std::wstring_view(L" <error number>\nExample: ")) && Text.Append(Name) &&
	       Text.Append(std::wstring_view(L" 1234\n"));
}

} // namespace

void Oracle::Load()
{
	// Releases the module held before, so that a second Load neither leaks the handle nor keeps a
	// replaced file in use. If no module can then be loaded, the handle stays null and lookups use
	// the system table alone.
	Unload();
	::WideText Path;
	if (SystemModulePath(Path))
		m_hModule = LoadLibraryExW(Path.Data(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
}

void Oracle::Unload()
{
	if (m_hModule != nullptr)
		FreeLibrary(m_hModule);
	m_hModule = nullptr;
}

// The module for the range, as errtext offers it, and the system table.
template <typename Char> bool Oracle::LookUp(DWORD dwCode, Buffer<Char> &Text) const
{
	// With both sources given, FormatMessage searches the module first and then the system table.
	// Code 2100 is offered to a loaded module, while 5 goes to the system table alone. The module
	// flag must not be set with a null handle, which would mean this program's own file.
	const bool bModule = InRange(dwCode) && m_hModule != nullptr;
	return Format(BASE_FLAGS | (bModule ? FORMAT_MESSAGE_FROM_HMODULE : 0),
	              bModule ? m_hModule : nullptr, dwCode, Text);
}

bool Oracle::Text(DWORD dwCode, Bytes &Text) const
{
	return LookUp(dwCode, Text);
}

// Inside the class the name WideText means this method, so the buffer type is written ::WideText.
bool Oracle::WideText(DWORD dwCode, ::WideText &Text) const
{
	return LookUp(dwCode, Text);
}

bool Oracle::SystemText(DWORD dwCode, Bytes &Text)
{
	return Format(BASE_FLAGS, nullptr, dwCode, Text);
}

// Without a module the text is empty and the result still true, as for a code the module lacks.
bool Oracle::ModuleText(DWORD dwCode, Bytes &Text) const
{
	Text.Clear();
	return m_hModule == nullptr ||
	       Format(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
	                      FORMAT_MESSAGE_FROM_HMODULE,
	              m_hModule, dwCode, Text);
}

bool SystemModulePath(::WideText &Path)
{
	WCHAR szDirectory[MAX_PATH];
	const UINT cch = GetSystemDirectoryW(szDirectory, MAX_PATH);
	Path.Clear();
	// A return of MAX_PATH or more is the size needed, not a length written, so szDirectory is not
	// used then.
	return cch != 0 && cch < MAX_PATH && Path.Append(szDirectory, cch) &&
	       Path.Append(std::wstring_view(L"\\netmsg.dll"));
}

bool OtherSystemModulePath(::WideText &Path)
{
	WCHAR szDirectory[MAX_PATH];
	Path.Clear();
#ifdef _WIN64
	// A 64-bit program's other is the 32-bit system directory.
	const UINT cch = GetSystemWow64DirectoryW(szDirectory, MAX_PATH);
#else
	// A 32-bit program under WoW64 reaches the 64-bit one as Sysnative.
	BOOL bWow64 = FALSE;
	if (IsWow64Process(GetCurrentProcess(), &bWow64) == FALSE || bWow64 == FALSE)
		return false;
	const UINT cch = GetWindowsDirectoryW(szDirectory, MAX_PATH);
#endif
	if (cch == 0 || cch >= MAX_PATH || !Path.Append(szDirectory, cch))
		return false;
#ifndef _WIN64
	if (!Path.Append(std::wstring_view(L"\\Sysnative")))
		return false;
#endif
	return Path.Append(std::wstring_view(L"\\netmsg.dll"));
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
	// The first call only measures and the second fills Narrow, so both need the same flags and
	// length. The length is given explicitly, so no terminator is counted or written.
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
	// For the name "errtext" the 52 characters hold two LFs, so 54 bytes come out.
	for (const char c : Narrow.View())
		if ((c == '\n' && !Text.Append('\r')) || !Text.Append(c))
			return false;
	return true;
}
