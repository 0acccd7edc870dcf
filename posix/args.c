/*
 * Builds the wide argument vector in one malloc block, pointers first and characters behind them,
 * so a single free releases it all.
 */
#include <stdlib.h>
#include <string.h>

#include "args.h"
#include "utf8.h"

wchar_t **WideArguments(int argc, char *argv[])
{
	size_t cchTotal = 0;
	wchar_t **wargv;
	wchar_t *next;
	int i;

	/* Each byte decodes to at most one wide character. */
	for (i = 0; i < argc; i++)
		cchTotal += strlen(argv[i]) + 1;
	wargv = malloc((size_t)(argc + 1) * sizeof(*wargv) + cchTotal * sizeof(wchar_t));
	if (wargv == NULL)
		return NULL;

	next = (wchar_t *)(wargv + argc + 1);
	for (i = 0; i < argc; i++) {
		wargv[i] = next;
		/* The extra 1 steps over the NUL. */
		next += DecodeUtf8(argv[i], next) + 1;
	}
	wargv[argc] = NULL;
	return wargv;
}
