/*
 * Answers the Windows calls of the code under test from the RecordingPlatform that the global
 * pointer names. Every entry point first adds a line of text to its calls, even when it then
 * fails, so a test can compare the whole sequence in order. The answer then comes from the
 * settings the test made, and output lands in written or writtenWide. Allocations and loads raise
 * the live counts and releases lower them, which lets the fixture find what is still held. The
 * pointer must be set before the first call, as no function checks it.
 */
#include "recording_platform.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <sstream>

RecordingPlatform *platform;

namespace
{

// Handles that no real call would return, so a mix-up shows.
HMODULE const FAKE_MODULE = reinterpret_cast<HMODULE>(0x4d0d);
HANDLE const FAKE_STDERR = reinterpret_cast<HANDLE>(0x5e55);

// Cuts each character to one byte, so only ASCII names and numbers are recorded faithfully. The
// string must end with a NUL.
std::string Narrow(LPCWSTR s)
{
	std::string out;
	for (; *s != 0; s++)
		out += static_cast<char>(*s);
	return out;
}

std::string Hex(unsigned long long value)
{
	std::ostringstream out;
	out << "0x" << std::hex << value;
	return out.str();
}

// Gives a handle's role instead of its value, so that expected calls can be written as fixed text;
// an unknown handle shows its value.
std::string Name(const void *handle)
{
	if (handle == nullptr)
		return "null";
	if (handle == FAKE_MODULE)
		return "module";
	if (handle == FAKE_STDERR)
		return "stderr";
	return "stray " + Hex(reinterpret_cast<uintptr_t>(handle));
}

// A wide character in the recorder's ANSI code page: 1252 holds Latin-1's
// letters (its own 0x80 to 0x9F are not needed here) and shows '?' for
// the rest; UTF-8 holds every character; any other code page fails the
// call.
bool Encode(unsigned codePage, wchar_t wc, std::string &out)
{
	const auto c = static_cast<char32_t>(wc);
	// ASCII is one byte whatever the code page, so the page matters only from 0x80 up. In 1252,
	// U+00E9 is the single byte 0xE9.
	if (c < 0x80 || (codePage == 1252 && c <= 0xFF)) {
		out += static_cast<char>(c);
		return true;
	}
	if (codePage == 1252) {
		out += '?';
		return true;
	}
	// Only the two- and three-byte forms are built below, so a character above U+FFFF fails the
	// conversion.
	if (codePage != CP_UTF8 || c > 0xFFFF)
		return false;
	// U+00E9 becomes C3 A9 here, and U+20AC takes the other branch to E2 82 AC.
	if (c < 0x800) {
		out += static_cast<char>(0xC0 | c >> 6);
	} else {
		out += static_cast<char>(0xE0 | c >> 12);
		out += static_cast<char>(0x80 | (c >> 6 & 0x3F));
	}
	out += static_cast<char>(0x80 | (c & 0x3F));
	return true;
}

// Both lookups hand out a buffer without a NUL: a caller that measures the
// text itself overreads.
template <typename Char>
DWORD LookUp(const char *function, DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId,
             DWORD dwLanguageId, Char **ppBuffer, DWORD nSize, va_list *Arguments,
             const std::basic_string<Char> &text)
{
	platform->calls.push_back(std::string(function) + "(" + Hex(dwFlags) + ", " +
	                          Name(lpSource) + ", " + std::to_string(dwMessageId) + ", " +
	                          Hex(dwLanguageId) + ", size " + std::to_string(nSize) + ", " +
	                          (Arguments == nullptr ? "no arguments" : "arguments") + ")");
	// No text means a failed lookup: the caller's pointer stays as it was and no buffer is
	// counted.
	if (text.empty())
		return 0;
	// Allocated with malloc because LocalFree below releases with free. The size is in bytes,
	// while the returned length is in characters.
	auto *buffer = static_cast<Char *>(std::malloc(text.size() * sizeof(Char)));
	std::copy(text.begin(), text.end(), buffer);
	*ppBuffer = buffer;
	platform->liveBuffers++;
	return static_cast<DWORD>(text.size());
}

} // namespace

extern "C" {

UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize)
{
	platform->calls.push_back("GetSystemDirectoryW(" + std::to_string(uSize) + ")");
	auto const cch = static_cast<UINT>(platform->systemDirectory.size());
	if (cch == 0)
		return 0;
	// The size must have room for the NUL. With the default directory of 19 characters, a size of
	// 19 returns 20 and copies nothing, while 20 copies the path and returns 19.
	if (uSize <= cch)
		return cch + 1;
	std::memcpy(lpBuffer, platform->systemDirectory.c_str(), (cch + 1) * sizeof(WCHAR));
	return cch;
}

HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags)
{
	platform->calls.push_back("LoadLibraryExW(" + Narrow(lpLibFileName) + ", " + Name(hFile) +
	                          ", " + Hex(dwFlags) + ")");
	if (!platform->moduleLoads)
		return nullptr;
	platform->liveModules++;
	return FAKE_MODULE;
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule)
{
	platform->calls.push_back("FreeLibrary(" + Name(hLibModule) + ")");
	// Only the module handed out above lowers the count; any other handle is just recorded, and
	// the module still counts as loaded.
	if (hLibModule == FAKE_MODULE)
		platform->liveModules--;
	return TRUE;
}

DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                            LPSTR lpBuffer, DWORD nSize, va_list *Arguments)
{
	// The buffer argument is really the address of the caller's pointer, as
	// FORMAT_MESSAGE_ALLOCATE_BUFFER has it. The flag is recorded but not checked, so callers must
	// always pass such an address.
	return LookUp("FormatMessageA", dwFlags, lpSource, dwMessageId, dwLanguageId,
	              reinterpret_cast<LPSTR *>(lpBuffer), nSize, Arguments, platform->text);
}

DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                            LPWSTR lpBuffer, DWORD nSize, va_list *Arguments)
{
	return LookUp("FormatMessageW", dwFlags, lpSource, dwMessageId, dwLanguageId,
	              reinterpret_cast<LPWSTR *>(lpBuffer), nSize, Arguments, platform->wideText);
}

HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes)
{
	platform->calls.push_back("LocalAlloc(" + Hex(uFlags) + ")");
	platform->liveBuffers++;
	return std::malloc(uBytes);
}

HLOCAL WINAPI LocalFree(HLOCAL hMem)
{
	platform->calls.emplace_back("LocalFree(buffer)");
	std::free(hMem);
	// Lowered for null too, so a release without an allocation leaves the count negative, which
	// the fixture's check for zero also catches.
	platform->liveBuffers--;
	return nullptr;
}

HANDLE WINAPI GetStdHandle(DWORD nStdHandle)
{
	platform->calls.push_back("GetStdHandle(" + Hex(nStdHandle) + ")");
	return nStdHandle == STD_ERROR_HANDLE ? FAKE_STDERR : INVALID_HANDLE_VALUE;
}

BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped)
{
	platform->calls.push_back(
	        "WriteFile(" + Name(hFile) + ", " + std::to_string(nNumberOfBytesToWrite) +
	        " bytes, " + (lpNumberOfBytesWritten == nullptr ? "no count" : "count") + ", " +
	        (lpOverlapped == nullptr ? "synchronous" : "overlapped") + ")");
	platform->written.append(static_cast<const char *>(lpBuffer), nNumberOfBytesToWrite);
	*lpNumberOfBytesWritten = nNumberOfBytesToWrite;
	return TRUE;
}

UINT WINAPI GetACP()
{
	platform->calls.emplace_back("GetACP()");
	return platform->ansiCodePage;
}

// For UTF-8 Windows takes no flag but WC_ERR_INVALID_CHARS,
// and fails with ERROR_INVALID_FLAGS; Wine takes any.
// The signature is the API's: the last pointer stays writable.
// NOLINTBEGIN(readability-non-const-parameter)
int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                               LPBOOL lpUsedDefaultChar)
// NOLINTEND(readability-non-const-parameter)
{
	// The conversion uses the resolved page, but the record keeps the value that the caller
	// passed.
	const UINT codePage = CodePage == CP_ACP ? platform->ansiCodePage : CodePage;
	platform->calls.push_back("WideCharToMultiByte(" + std::to_string(CodePage) + ", " +
	                          Hex(dwFlags) + ", " + std::to_string(cchWideChar) +
	                          " characters" +
	                          (lpDefaultChar == nullptr ? "" : ", default character") +
	                          (lpUsedDefaultChar == nullptr ? "" : ", used default") + ")");
	constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;
	if (codePage == CP_UTF8 && (dwFlags & ~WC_ERR_INVALID_CHARS) != 0)
		return 0;
	// A length of -1 is refused, so callers must count their characters.
	if (cchWideChar < 0 || lpDefaultChar != nullptr || lpUsedDefaultChar != nullptr)
		return 0;
	// Converted whole before the buffer is touched, so a failure writes nothing and a size query
	// gives the same count as the real call.
	std::string bytes;
	for (int i = 0; i < cchWideChar; i++)
		if (!Encode(codePage, lpWideCharStr[i], bytes))
			return 0;
	// A size of 0 only asks for the count. Otherwise the bytes must all fit: U+00E9 in UTF-8
	// returns 2 for size 0, but 0 for size 1. No NUL is added.
	if (cbMultiByte != 0) {
		if (bytes.size() > static_cast<std::size_t>(cbMultiByte))
			return 0;
		std::copy(bytes.begin(), bytes.end(), lpMultiByteStr);
	}
	return static_cast<int>(bytes.size());
}

// The conversion of the argument: recorded, and done as the C library
// reads a number, which the tests' arguments keep within int.
int _wtoi(const wchar_t *str)
{
	platform->calls.push_back("_wtoi(" + Narrow(str) + ")");
	return static_cast<int>(std::wcstol(str, nullptr, 10));
}

BOOL WINAPI GetConsoleMode(HANDLE hConsoleHandle, LPDWORD lpMode)
{
	platform->calls.push_back("GetConsoleMode(" + Name(hConsoleHandle) + ")");
	if (!platform->console || hConsoleHandle != FAKE_STDERR)
		return FALSE;
	*lpMode = 0x3; // ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT
	return TRUE;
}

BOOL WINAPI WriteConsoleW(HANDLE hConsoleOutput, LPCVOID lpBuffer, DWORD nNumberOfCharsToWrite,
                          LPDWORD lpNumberOfCharsWritten, LPVOID lpReserved)
{
	platform->calls.push_back("WriteConsoleW(" + Name(hConsoleOutput) + ", " +
	                          std::to_string(nNumberOfCharsToWrite) + " characters, " +
	                          (lpNumberOfCharsWritten == nullptr ? "no count" : "count") +
	                          ", " + (lpReserved == nullptr ? "no reserved" : "reserved") +
	                          ")");
	// The limit is in bytes and may be reached exactly: 32768 characters if WCHAR has two bytes,
	// 16384 if it has four. A write refused for its size does not use up one of the writes that
	// work.
	if (platform->consoleWritesThatWork == 0 ||
	    nNumberOfCharsToWrite * sizeof(WCHAR) > MAX_CONSOLE_WRITE_BYTES) {
		*lpNumberOfCharsWritten = 0;
		return FALSE;
	}
	platform->consoleWritesThatWork--;
	platform->writtenWide.append(static_cast<const WCHAR *>(lpBuffer), nNumberOfCharsToWrite);
	*lpNumberOfCharsWritten = nNumberOfCharsToWrite;
	return TRUE;
}

} // extern "C"
