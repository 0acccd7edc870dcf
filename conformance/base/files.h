// Whole files: the program checked, the module, what a run left in a file;
// and where a file really is.
#ifndef ERRTEXT_CONFORMANCE_FILES_H
#define ERRTEXT_CONFORMANCE_FILES_H

#include <windows.h>

#include <string_view>

#include "base/buffer.h"

// This program's own path; false when the system cannot give it whole.
bool OwnPath(WideText &Path);

// DIRECTORY\NAME.
bool Join(WideText &Path, std::wstring_view Directory, std::wstring_view Name);

// The path that the system gives for what the handle is open on, with its
// links followed and its names spelt out (\\?\C:\...), and for a path.
bool FinalPath(HANDLE hFile, WideText &Path);
bool FinalPathOf(LPCWSTR szPath, WideText &Path);

// Whether two paths name the same place, as the file system compares
// names: without regard to case.
bool SamePath(std::wstring_view First, std::wstring_view Second);

// Whether the path names a device (CON, NUL, a port), not a file on a disk.
bool IsDevice(LPCWSTR szPath);

// A whole file's bytes, up to the limit; false when it cannot be read or
// is longer.
bool ReadWholeFile(LPCWSTR szPath, Bytes &Into, std::size_t cbLimit);

// An empty file, made anew.
bool MakeFile(LPCWSTR szPath);

// Whether the two files can be read and hold the same bytes.
bool SameBytes(LPCWSTR szFirst, LPCWSTR szSecond);

// The machine a program is made for (IMAGE_FILE_MACHINE_*), 0 when the
// file is not a program; this program's own for null.
WORD MachineOf(LPCWSTR szPath);

#endif
