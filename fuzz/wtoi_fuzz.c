/*
 * The start-up's decoding of an argument and _wtoi on the result.  The
 * decoding must give back the argument's bytes when encoded again, and on
 * ASCII input _wtoi must agree with the C library's wcstol clamped to int.
 */
#include <limits.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <wchar.h>

#include "utf8.h"

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	char *bytes = malloc(size + 1);
	wchar_t *wide = malloc((size + 1) * sizeof(wchar_t));
	char *again = malloc(size * UTF8_MAX_BYTES + 1);
	size_t cch, cb = 0, i;
	int ascii = 1;

	if (bytes == NULL || wide == NULL || again == NULL)
		abort();
	/* An argument ends at its first NUL, as on a command line. */
	memcpy(bytes, data, size);
	bytes[size] = '\0';

	cch = DecodeUtf8(bytes, wide);
	for (i = 0; i < cch; i++)
		cb += EncodeUtf8(wide[i], again + cb);
	again[cb] = '\0';
	if (strcmp(again, bytes) != 0)
		abort();

	for (i = 0; bytes[i] != '\0'; i++)
		if ((unsigned char)bytes[i] >= 0x80)
			ascii = 0;
	if (ascii) {
		long expected = wcstol(wide, NULL, 10);
		if (expected > INT_MAX)
			expected = INT_MAX;
		if (expected < INT_MIN)
			expected = INT_MIN;
		if (_wtoi(wide) != expected)
			abort();
	} else {
		(void)_wtoi(wide);
	}

	free(again);
	free(wide);
	free(bytes);
	return 0;
}
