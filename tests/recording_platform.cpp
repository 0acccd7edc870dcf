#include "recording_platform.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

RecordingPlatform *platform;

namespace
{

// Handles that no real call would return, so a mix-up shows.
HMODULE const kModule = reinterpret_cast<HMODULE>(0x4d0d);
HANDLE const kStdError = reinterpret_cast<HANDLE>(0x5e55);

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

std::string Name(const void *handle)
{
	if (handle == nullptr)
		return "null";
	if (handle == kModule)
		return "module";
	if (handle == kStdError)
		return "stderr";
	return "stray " + Hex(reinterpret_cast<uintptr_t>(handle));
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
	if (text.empty())
		return 0;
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
	return kModule;
}

BOOL WINAPI FreeLibrary(HMODULE hLibModule)
{
	platform->calls.push_back("FreeLibrary(" + Name(hLibModule) + ")");
	if (hLibModule == kModule)
		platform->liveModules--;
	return TRUE;
}

DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                            LPSTR lpBuffer, DWORD nSize, va_list *Arguments)
{
	return LookUp("FormatMessageA", dwFlags, lpSource, dwMessageId, dwLanguageId,
	              reinterpret_cast<LPSTR *>(lpBuffer), nSize, Arguments, platform->text);
}

DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                            LPWSTR lpBuffer, DWORD nSize, va_list *Arguments)
{
	return LookUp("FormatMessageW", dwFlags, lpSource, dwMessageId, dwLanguageId,
	              reinterpret_cast<LPWSTR *>(lpBuffer), nSize, Arguments, platform->wideText);
}

HLOCAL WINAPI LocalFree(HLOCAL hMem)
{
	platform->calls.emplace_back("LocalFree(buffer)");
	std::free(hMem);
	platform->liveBuffers--;
	return nullptr;
}

HANDLE WINAPI GetStdHandle(DWORD nStdHandle)
{
	platform->calls.push_back("GetStdHandle(" + Hex(nStdHandle) + ")");
	return nStdHandle == STD_ERROR_HANDLE ? kStdError : INVALID_HANDLE_VALUE;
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

BOOL WINAPI GetConsoleMode(HANDLE hConsoleHandle, LPDWORD lpMode)
{
	platform->calls.push_back("GetConsoleMode(" + Name(hConsoleHandle) + ")");
	if (!platform->console || hConsoleHandle != kStdError)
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
	if (platform->consoleWriteFails) {
		*lpNumberOfCharsWritten = 0;
		return FALSE;
	}
	platform->writtenWide.append(static_cast<const WCHAR *>(lpBuffer), nNumberOfCharsToWrite);
	*lpNumberOfCharsWritten = nNumberOfCharsToWrite;
	return TRUE;
}

} // extern "C"
