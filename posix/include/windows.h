// The part of the Windows API that errtext uses, for POSIX hosts.  Values
// are the platform's own, and so are their forms: constants are macros, as
// in the Windows headers.  Wide characters are the host's wchar_t.
#ifndef ERRTEXT_POSIX_WINDOWS_H
#define ERRTEXT_POSIX_WINDOWS_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

using BOOL = int;
using CHAR = char;
using DWORD = std::uint32_t;
using UINT = unsigned int;
using WCHAR = wchar_t;
using LPSTR = CHAR *;
using LPCSTR = const CHAR *;
using LPBOOL = BOOL *;
using LPVOID = void *;
using SIZE_T = std::size_t;
using LPCVOID = const void *;
using LPWSTR = WCHAR *;
using LPCWSTR = const WCHAR *;
using LPDWORD = DWORD *;
using HANDLE = void *;
using HMODULE = HANDLE;
using HLOCAL = HANDLE;
// Left incomplete: only pointers to it are passed, and WriteFile ignores them.
struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED *;

#define WINAPI

#define FALSE 0
#define TRUE 1
// Counts the terminating NUL.
#define MAX_PATH 260
#define INVALID_HANDLE_VALUE (reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)))

// As a DWORD, -12 wraps to 0xFFFFFFF4, the value GetStdHandle compares with.
#define STD_ERROR_HANDLE (static_cast<DWORD>(-12))

#define LOAD_LIBRARY_AS_DATAFILE 0x00000002

#define LMEM_FIXED 0x0000

// The two aren't interchangeable here: GetACP reports CP_UTF8, but WideCharToMultiByte converts
// only for CP_ACP and returns 0 for any other value.
#define CP_ACP 0
#define CP_UTF8 65001
#define WC_NO_BEST_FIT_CHARS 0x00000400

// Tests for the first half of a UTF-16 pair. The argument is evaluated twice, so it must have no
// side effects.
#define IS_HIGH_SURROGATE(wch) ((wch) >= 0xD800 && (wch) <= 0xDBFF)

#define FORMAT_MESSAGE_ALLOCATE_BUFFER 0x00000100
#define FORMAT_MESSAGE_IGNORE_INSERTS 0x00000200
// Adding this flag to a lookup makes FormatMessageA and FormatMessageW return 0, as they accept
// only the other three flags together.
#define FORMAT_MESSAGE_FROM_HMODULE 0x00000800
#define FORMAT_MESSAGE_FROM_SYSTEM 0x00001000

#define LANG_NEUTRAL 0x00
#define SUBLANG_DEFAULT 0x01
// MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT) is 1 << 10 | 0, or 0x400, the one language the message
// lookup accepts.
#define MAKELANGID(p, s) ((static_cast<DWORD>(s) << 10) | static_cast<DWORD>(p))

extern "C" {

HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
BOOL WINAPI FreeLibrary(HMODULE hLibModule);
UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize);

// With FORMAT_MESSAGE_ALLOCATE_BUFFER, lpBuffer is really the address of a pointer, cast to LPSTR.
// It receives the new text, which the caller releases with LocalFree; on a return of 0 it is left
// unset.
DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                            LPSTR lpBuffer, DWORD nSize, va_list *Arguments);
DWORD WINAPI FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                            LPWSTR lpBuffer, DWORD nSize, va_list *Arguments);
HLOCAL WINAPI LocalAlloc(UINT uFlags, SIZE_T uBytes);
HLOCAL WINAPI LocalFree(HLOCAL hMem);

UINT WINAPI GetACP();
// A cbMultiByte of 0 only measures. A negative cchWideChar reads up to the NUL and counts it in
// the result.
int WINAPI WideCharToMultiByte(UINT CodePage, DWORD dwFlags, LPCWSTR lpWideCharStr, int cchWideChar,
                               LPSTR lpMultiByteStr, int cbMultiByte, LPCSTR lpDefaultChar,
                               LPBOOL lpUsedDefaultChar);

HANDLE WINAPI GetStdHandle(DWORD nStdHandle);
// TRUE can come with fewer bytes written than asked for, so callers must check
// lpNumberOfBytesWritten.
BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED lpOverlapped);
BOOL WINAPI GetConsoleMode(HANDLE hConsoleHandle, LPDWORD lpMode);
BOOL WINAPI WriteConsoleW(HANDLE hConsoleOutput, LPCVOID lpBuffer, DWORD nNumberOfCharsToWrite,
                          LPDWORD lpNumberOfCharsWritten, LPVOID lpReserved);

} // extern "C"

#endif
