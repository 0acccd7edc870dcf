/*
 * Builds report text by appending to the caller's buffer, so one line can be put together from
 * several calls. The overloads for narrow and wide output hand over to shared templates, which
 * differ only in the character type they append. The status writer is made of the number and
 * hexadecimal writers, and the describing functions use the latter for their escapes.
 */
#include "base/text.h"

#include <array>
#include <span>
#include <string_view>
#include <type_traits>

using namespace std::string_view_literals;

namespace
{

// Longer texts are cut here in a FAIL line.
constexpr std::size_t DESCRIBED_UNITS = 160;

} // namespace

void AppendUtf8(std::wstring_view Text, Bytes &Into)
{
	// A length of zero is an error to WideCharToMultiByte, so empty text ends here.
	if (Text.empty())
		return;
	const int cb = WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()),
	                                   nullptr, 0, nullptr, nullptr);
	// The old size marks where the new bytes go; Data() is read only after the buffer has grown.
	const std::size_t iStart = Into.Size();
	if (cb > 0 && Into.AppendZeros(static_cast<std::size_t>(cb)))
		WideCharToMultiByte(CP_UTF8, 0, Text.data(), static_cast<int>(Text.size()),
		                    Into.Data() + iStart, cb, nullptr, nullptr);
}

namespace
{

template <typename Char>
void AppendHexDigits(DWORD dwValue, int cDigits, bool bLower, Buffer<Char> &Into)
{
	constexpr std::string_view UPPER_DIGITS = "0123456789ABCDEF";
	constexpr std::string_view LOWER_DIGITS = "0123456789abcdef";
	const std::string_view Digits = bLower ? LOWER_DIGITS : UPPER_DIGITS;
	// Highest digit first: 0x1E9 with two digits gives E9. More than 8 digits would shift a DWORD
	// by its whole width or more, which is undefined.
	for (int i = cDigits - 1; i >= 0; i--)
		Into.Append(static_cast<Char>(Digits[(dwValue >> (4 * i)) & 0xF]));
}

template <typename Char> void AppendDecimal(DWORD dwValue, Buffer<Char> &Into)
{
	// Ten digits hold the largest DWORD, 4294967295.
	std::array<Char, 10> Storage{};
	const std::span<Char> Digits(Storage);
	std::size_t cDigits = 0;
	// The body runs once even for 0, which gives "0". 105 is stored as 5, 0, 1 and appended
	// backwards.
	do {
		Digits[cDigits++] = static_cast<Char>('0' + dwValue % 10);
		dwValue /= 10;
	} while (dwValue != 0);
	while (cDigits != 0)
		Into.Append(Digits[--cDigits]);
}

template <typename Char> void DescribeUnits(std::basic_string_view<Char> Text, Bytes &Into)
{
	Into.Append('"');
	std::size_t i = 0;
	for (; i < Text.size() && i < DESCRIBED_UNITS; i++) {
		const auto c = static_cast<unsigned long>(
		        static_cast<std::make_unsigned_t<Char>>(Text[i]));
		if (c == '\r')
			Into.Append(R"(\r)"sv);
		else if (c == '\n')
			Into.Append(R"(\n)"sv);
		else if (c == '\\')
			Into.Append(R"(\\)"sv);
		else if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\')
			Into.Append(static_cast<char>(c));
		else {
			Into.Append(std::string_view(sizeof(Char) == 1 ? "\\x" : "\\u"));
			AppendHex(c, sizeof(Char) == 1 ? 2 : 4, Into);
		}
	}
	Into.Append('"');
	// The dots stand outside the quotes, so they cannot be taken for text; exactly 160 units get
	// none.
	if (i < Text.size())
		Into.Append("..."sv);
}

} // namespace

void AppendHex(DWORD dwValue, int cDigits, Bytes &Into, bool bLower)
{
	AppendHexDigits(dwValue, cDigits, bLower, Into);
}

void AppendHex(DWORD dwValue, int cDigits, WideText &Into)
{
	AppendHexDigits(dwValue, cDigits, false, Into);
}

void Describe(std::string_view Text, Bytes &Into)
{
	DescribeUnits(Text, Into);
}

void DescribeWide(std::wstring_view Text, Bytes &Into)
{
	DescribeUnits(Text, Into);
}

void AppendNumber(DWORD dwValue, Bytes &Into)
{
	AppendDecimal(dwValue, Into);
}

void AppendNumber(DWORD dwValue, WideText &Into)
{
	AppendDecimal(dwValue, Into);
}

void AppendStatus(DWORD dwStatus, Bytes &Into)
{
	AppendNumber(dwStatus, Into);
	// NTSTATUS errors start here: an access violation reads 3221225477 (0xC0000005).
	if (dwStatus >= 0xC0000000) {
		Into.Append(" (0x"sv);
		AppendHex(dwStatus, 8, Into);
		Into.Append(')');
	}
}
