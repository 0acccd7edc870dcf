// Command-line bytes to wide characters and back.  Bytes that are not
// valid UTF-8 become U+DC80 to U+DCFF and turn back into the same byte, so
// every argument survives the round trip unchanged.
#ifndef ERRTEXT_POSIX_UTF8_H
#define ERRTEXT_POSIX_UTF8_H

#include <cstddef>
#include <span>
#include <string_view>

// The most bytes EncodeUtf8 writes for one wide character.
constexpr std::size_t UTF8_MAX_BYTES = 4;

// Decodes the bytes into out, which has room for one wide character per
// byte and the NUL; returns the count without the NUL.
std::size_t DecodeUtf8(std::string_view Bytes, std::span<wchar_t> Out);

// Encodes one wide character into out and returns the byte count.  A
// value that no UTF-8 sequence stands for becomes '?', as in the
// platform's own conversions.
[[nodiscard]] std::size_t EncodeUtf8(wchar_t wc, std::span<char, UTF8_MAX_BYTES> Out);

#endif
