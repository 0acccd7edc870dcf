#include <array>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cwchar>
#include <span>

#include "utf8.h"

namespace
{

// Output goes out in chunks of this size, so a usage line is one write
// however the stream is buffered.
constexpr std::size_t CHUNK_SIZE = 1024;

struct Sink {
	FILE *stream = nullptr;
	std::size_t used = 0;
	bool failed = false;
	std::array<char, CHUNK_SIZE> buffer{};
};

void Flush(Sink &sink)
{
	if (sink.used != 0 &&
	    std::fwrite(sink.buffer.data(), 1, sink.used, sink.stream) != sink.used)
		sink.failed = true;
	sink.used = 0;
}

void Put(Sink &sink, wchar_t wc)
{
	if (sink.used > CHUNK_SIZE - UTF8_MAX_BYTES)
		Flush(sink);
	sink.used +=
	        EncodeUtf8(wc, std::span(sink.buffer).subspan(sink.used).first<UTF8_MAX_BYTES>());
}

// Only %s and %% are known here; refuse a format with anything else.
bool IsKnownFormat(const wchar_t *format)
{
	for (std::size_t i = 0; format[i] != 0; i++)
		if (format[i] == L'%' && format[++i] != L's' && format[i] != L'%')
			return false;
	return true;
}

} // namespace

// The Windows runtime's fwprintf_s, for the formats errtext uses: %s takes
// a wide string, as everywhere on that platform.  Characters go out in the
// start-up's encoding, so an argument comes back as the bytes it came in.
// Returns the count of wide characters written, or -1.  Strings are walked
// to their NUL rather than measured first: wcslen would be one more symbol
// for every run of the program to bind.
extern "C" int fwprintf_s(FILE *stream, const wchar_t *format, ...)
{
	if (stream == nullptr || format == nullptr || !IsKnownFormat(format))
		return -1;

	Sink sink{stream};
	std::size_t cchWritten = 0;
	std::va_list ap;
	va_start(ap, format);
	for (std::size_t i = 0; format[i] != 0; i++) {
		if (format[i] != L'%' || format[++i] == L'%') {
			Put(sink, format[i]);
			cchWritten++;
			continue;
		}
		const wchar_t *szArgument = va_arg(ap, const wchar_t *);
		if (szArgument == nullptr)
			szArgument = L"(null)";
		for (std::size_t j = 0; szArgument[j] != 0; j++, cchWritten++)
			Put(sink, szArgument[j]);
	}
	va_end(ap);
	Flush(sink);

	if (sink.failed || cchWritten > INT_MAX)
		return -1;
	return static_cast<int>(cchWritten);
}
