/*
 * Converts counted bytes to wide characters and single wide characters back to bytes. DecodeUtf8
 * takes the length and first bits from LeadOf, adds the continuation bytes and has IsValid judge
 * the result; a byte that fails at any step becomes ESCAPE_BASE plus its value. EncodeUtf8 maps
 * that escape back to the byte.
 */
#include "utf8.h"

#include <cstdint>

namespace
{

constexpr char32_t ESCAPE_BASE = 0xDC00;

struct Sequence {
	std::size_t cb;   // bytes in the sequence, 0 for a byte that leads none
	char32_t initial; // the value bits the lead byte holds
};

constexpr Sequence LeadOf(char32_t lead)
{
	if (lead >= 0xC2 && lead <= 0xDF)
		return {2, lead & 0x1F};
	if (lead >= 0xE0 && lead <= 0xEF)
		return {3, lead & 0x0F};
	if (lead >= 0xF0 && lead <= 0xF4)
		return {4, lead & 0x07};
	return {0, 0};
}

// Overlong forms, surrogates and values past U+10FFFF are not UTF-8;
// escaping them keeps the decoding one to one.
constexpr bool IsValid(std::size_t cb, char32_t cp)
{
	if (cp >= 0xD800 && cp <= 0xDFFF)
		return false;
	if (cb == 3)
		return cp >= 0x800;
	if (cb == 4)
		return cp >= 0x10000 && cp <= 0x10FFFF;
	// Two-byte values need no lower bound, as LeadOf starts at C2, which gives at least 0x80.
	return true;
}

constexpr char ByteOf(char32_t value)
{
	return static_cast<char>(static_cast<unsigned char>(value));
}

} // namespace

std::size_t DecodeUtf8(std::string_view Bytes, std::span<wchar_t> Out)
{
	std::size_t n = 0;

	for (std::size_t at = 0; at < Bytes.size();) {
		const char32_t lead = static_cast<unsigned char>(Bytes[at]);
		if (lead < 0x80) {
			Out[n++] = static_cast<wchar_t>(lead);
			at++;
			continue;
		}
		const auto [cb, initial] = LeadOf(lead);
		char32_t cp = initial;
		std::size_t i = 1;
		// The view need not end in a NUL, so the size bounds the scan; a sequence cut short leaves
		// i below cb.
		for (; i < cb && at + i < Bytes.size() &&
		       (static_cast<unsigned char>(Bytes[at + i]) & 0xC0) == 0x80;
		     i++)
			cp = cp << 6 | (static_cast<unsigned char>(Bytes[at + i]) & 0x3F);
		if (cb == 0 || i < cb || !IsValid(cb, cp)) {
			// Only one byte is consumed: F0 9F at the end gives U+DCF0, then U+DC9F.
			Out[n++] = static_cast<wchar_t>(ESCAPE_BASE + lead);
			at++;
			continue;
		}
		Out[n++] = static_cast<wchar_t>(cp);
		at += cb;
	}
	// Each pass consumes at least one byte and writes one character, so n never exceeds
	// Bytes.size().
	Out[n] = 0;
	return n;
}

std::size_t EncodeUtf8(wchar_t wc, std::span<char, UTF8_MAX_BYTES> Out)
{
	const auto c = static_cast<char32_t>(wc);

	if (c < 0x80) {
		Out[0] = ByteOf(c);
		return 1;
	}
	// Tested before the surrogates, which include this range and become '?'.
	if (c >= ESCAPE_BASE + 0x80 && c <= ESCAPE_BASE + 0xFF) {
		Out[0] = ByteOf(c - ESCAPE_BASE);
		return 1;
	}
	if (c < 0x800) {
		Out[0] = ByteOf(0xC0 | c >> 6);
		Out[1] = ByteOf(0x80 | (c & 0x3F));
		return 2;
	}
	if (c >= 0xD800 && c <= 0xDFFF) {
		Out[0] = '?';
		return 1;
	}
	if (c < 0x10000) {
		// U+20AC gives E2 82 AC.
		Out[0] = ByteOf(0xE0 | c >> 12);
		Out[1] = ByteOf(0x80 | (c >> 6 & 0x3F));
		Out[2] = ByteOf(0x80 | (c & 0x3F));
		return 3;
	}
	if (c <= 0x10FFFF) {
		Out[0] = ByteOf(0xF0 | c >> 18);
		Out[1] = ByteOf(0x80 | (c >> 12 & 0x3F));
		Out[2] = ByteOf(0x80 | (c >> 6 & 0x3F));
		Out[3] = ByteOf(0x80 | (c & 0x3F));
		return 4;
	}
	Out[0] = '?';
	return 1;
}
