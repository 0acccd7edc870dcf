#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <wchar.h>

#include "utf8.h"

/*
 * Output goes out in chunks of this size, so a usage line is one write
 * however the stream is buffered.
 */
#define CHUNK_SIZE 1024

struct Sink {
	FILE *stream;
	size_t used;
	int failed;
	char buffer[CHUNK_SIZE];
};

static void Flush(struct Sink *sink)
{
	if (sink->used != 0 && fwrite(sink->buffer, 1, sink->used, sink->stream) != sink->used)
		sink->failed = 1;
	sink->used = 0;
}

static void Put(struct Sink *sink, wchar_t wc)
{
	if (sink->used > CHUNK_SIZE - UTF8_MAX_BYTES)
		Flush(sink);
	sink->used += EncodeUtf8(wc, sink->buffer + sink->used);
}

/* Only %s and %% are known here; refuse a format with anything else. */
static int IsKnownFormat(const wchar_t *format)
{
	const wchar_t *p;

	for (p = format; *p != 0; p++)
		if (*p == L'%' && *++p != L's' && *p != L'%')
			return 0;
	return 1;
}

/*
 * The Windows runtime's fwprintf_s, for the formats errtext uses: %s takes
 * a wide string, as everywhere on that platform.  Characters go out in the
 * start-up's encoding, so an argument comes back as the bytes it came in.
 * Returns the count of wide characters written, or -1.
 */
int fwprintf_s(FILE *stream, const wchar_t *format, ...)
{
	struct Sink sink;
	const wchar_t *p;
	size_t cchWritten = 0;
	va_list ap;

	if (stream == NULL || format == NULL || !IsKnownFormat(format))
		return -1;

	sink.stream = stream;
	sink.used = 0;
	sink.failed = 0;
	va_start(ap, format);
	for (p = format; *p != 0; p++) {
		const wchar_t *arg;

		if (*p != L'%' || *++p == L'%') {
			Put(&sink, *p);
			cchWritten++;
			continue;
		}
		arg = va_arg(ap, const wchar_t *);
		if (arg == NULL)
			arg = L"(null)";
		for (; *arg != 0; arg++) {
			Put(&sink, *arg);
			cchWritten++;
		}
	}
	va_end(ap);
	Flush(&sink);

	if (sink.failed || cchWritten > INT_MAX)
		return -1;
	return (int)cchWritten;
}
