/*
 * Turns a NUL-terminated byte string into wide characters and one wide character back into bytes.
 * DecodeUtf8 makes one character of each valid sequence and maps any other byte to ESCAPE_BASE
 * plus its value. EncodeUtf8 reverses both, so the two must agree on that escape range.
 */
#include <stdint.h>

#include "utf8.h"

#define ESCAPE_BASE 0xDC00u

size_t DecodeUtf8(const char *bytes, wchar_t *out)
{
	/* Plain char may be signed; unsigned bytes keep the range tests below correct. */
	const unsigned char *s = (const unsigned char *)bytes;
	size_t n = 0;

	while (*s != 0) {
		uint32_t lead = *s;
		uint32_t cp;
		size_t len;
		size_t i;

		if (lead < 0x80) {
			out[n++] = (wchar_t)lead;
			s++;
			continue;
		}
		/* C0 and C1 could lead only overlong forms, hence the start at C2. */
		if (lead >= 0xC2 && lead <= 0xDF) {
			len = 2;
			cp = lead & 0x1F;
		} else if (lead >= 0xE0 && lead <= 0xEF) {
			len = 3;
			cp = lead & 0x0F;
		} else if (lead >= 0xF0 && lead <= 0xF4) {
			len = 4;
			cp = lead & 0x07;
		} else {
			len = 0;
			cp = 0;
		}
		/* A NUL is no continuation byte, so this stops at the end. */
		for (i = 1; i < len && (s[i] & 0xC0) == 0x80; i++)
			cp = cp << 6 | (s[i] & 0x3F);
		/*
		 * Overlong forms, surrogates and values past U+10FFFF are not
		 * UTF-8; escaping them keeps the decoding one to one.
		 */
		if (len == 0 || i < len || (len == 3 && cp < 0x800) ||
		    (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
		    (cp >= 0xD800 && cp <= 0xDFFF)) {
			/* Just the lead is escaped, and decoding resumes at the next byte: E2 82 41 gives
			   U+DCE2, U+DC82, U+0041. */
			out[n++] = (wchar_t)(ESCAPE_BASE + lead);
			s++;
			continue;
		}
		out[n++] = (wchar_t)cp;
		s += len;
	}
	out[n] = 0;
	return n;
}

size_t EncodeUtf8(wchar_t wc, char out[UTF8_MAX_BYTES])
{
	uint32_t c = (uint32_t)wc;

	if (c < 0x80) {
		out[0] = (char)c;
		return 1;
	}
	/* Must precede the surrogate test, which would turn these escapes into '?'. */
	if (c >= ESCAPE_BASE + 0x80 && c <= ESCAPE_BASE + 0xFF) {
		out[0] = (char)(c - ESCAPE_BASE);
		return 1;
	}
	if (c < 0x800) {
		out[0] = (char)(0xC0 | c >> 6);
		out[1] = (char)(0x80 | (c & 0x3F));
		return 2;
	}
	if (c >= 0xD800 && c <= 0xDFFF) {
		out[0] = '?';
		return 1;
	}
	if (c < 0x10000) {
		out[0] = (char)(0xE0 | c >> 12);
		out[1] = (char)(0x80 | (c >> 6 & 0x3F));
		out[2] = (char)(0x80 | (c & 0x3F));
		return 3;
	}
	if (c <= 0x10FFFF) {
		out[0] = (char)(0xF0 | c >> 18);
		out[1] = (char)(0x80 | (c >> 12 & 0x3F));
		out[2] = (char)(0x80 | (c >> 6 & 0x3F));
		out[3] = (char)(0x80 | (c & 0x3F));
		return 4;
	}
	out[0] = '?';
	return 1;
}
