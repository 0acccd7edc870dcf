// Whole files: the program checked, the module, what a run left in a file.
#ifndef ERRTEXT_CONFORMANCE_FILES_H
#define ERRTEXT_CONFORMANCE_FILES_H

#include <windows.h>

#include <string_view>

#include "buffer.h"

// DIRECTORY\NAME.
bool Join(WideText &Path, std::wstring_view Directory, std::wstring_view Name);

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
