// The texts of a report: numbers, UTF-8, and what bytes are, for a FAIL
// line.
#ifndef ERRTEXT_CONFORMANCE_TEXT_H
#define ERRTEXT_CONFORMANCE_TEXT_H

#include <windows.h>

#include <string_view>

#include "base/buffer.h"

// Whether the text begins with the other.  Not string_view's own
// starts_with, which goes through substr: where the compiler does not
// inline it, substr's throw links the C++ runtime.
constexpr bool StartsWith(std::string_view Text, std::string_view Start)
{
	return Text.size() >= Start.size() && std::string_view(Text.data(), Start.size()) == Start;
}
constexpr bool StartsWith(std::wstring_view Text, std::wstring_view Start)
{
	return Text.size() >= Start.size() && std::wstring_view(Text.data(), Start.size()) == Start;
}

// What the bytes are, for a FAIL line: printable ASCII as it is, the rest
// escaped, cut short after a while.
void Describe(std::string_view Text, Bytes &Into);
void DescribeWide(std::wstring_view Text, Bytes &Into);

void AppendUtf8(std::wstring_view Text, Bytes &Into);
void AppendNumber(DWORD dwValue, Bytes &Into);
void AppendNumber(DWORD dwValue, WideText &Into);
// The value's last cDigits hexadecimal digits, in upper case, as codes
// are written, or with bLower in lower case.
void AppendHex(DWORD dwValue, int cDigits, Bytes &Into, bool bLower = false);
void AppendHex(DWORD dwValue, int cDigits, WideText &Into);
// An exit status: in decimal, and a crash's in hexadecimal too.
void AppendStatus(DWORD dwStatus, Bytes &Into);

#endif
