/*
 * Command-line bytes to wide characters and back.  Bytes that are not
 * valid UTF-8 become U+DC80 to U+DCFF and turn back into the same byte, so
 * every argument survives the round trip unchanged.
 */
#ifndef ERRTEXT_POSIX_UTF8_H
#define ERRTEXT_POSIX_UTF8_H

#include <stddef.h>
#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The most bytes EncodeUtf8 writes for one wide character. */
#define UTF8_MAX_BYTES 4

/*
 * Decodes the NUL-terminated bytes into out, which has room for one wide
 * character per byte and the NUL; returns the count without the NUL.
 */
size_t DecodeUtf8(const char *bytes, wchar_t *out);

/*
 * Encodes one wide character into out and returns the byte count.  A value
 * that no UTF-8 sequence stands for becomes '?', as in the platform's own
 * conversions.
 */
size_t EncodeUtf8(wchar_t wc, char out[UTF8_MAX_BYTES]);

#ifdef __cplusplus
}
#endif

#endif
