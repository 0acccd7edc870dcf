// The usage lines, around the program's name as it was started:
//   Usage: NAME <error number>
//   Example: NAME 1234
// errtext writes them; the conformance program expects them.
#ifndef ERRTEXT_USAGE_H
#define ERRTEXT_USAGE_H

#include <string_view>

constexpr std::wstring_view USAGE_BEFORE_NAME = L"Usage: ";
constexpr std::wstring_view USAGE_AFTER_NAME = L" <error number>\nExample: ";
constexpr std::wstring_view USAGE_END = L" 1234\n";

#endif
