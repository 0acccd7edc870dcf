// What Windows says errtext must write, and the lookups that gave no
// answer, which explain a check not made.
#ifndef ERRTEXT_CONFORMANCE_LOOKUPS_H
#define ERRTEXT_CONFORMANCE_LOOKUPS_H

#include <windows.h>

#include <string_view>

#include "base/buffer.h"
#include "oracle/oracle.h"

void InitializeLookups();

// Windows' text for the code, as errtext must write it to a pipe or a
// file, or as wide characters for a console; false when Windows gave no
// answer (an error other than "no text"), which is tallied by its error
// and leaves the case unchecked.
bool LookUp(const Oracle &Texts, DWORD dwCode, Bytes &Want);
bool LookUpWide(const Oracle &Texts, DWORD dwCode, WideText &Want);

// The lookups that gave no answer, a line for each error.
void ReportLookups(std::wstring_view Section);

#endif
