/*
 * The system message table of a POSIX host: the text the operating system
 * keeps for error number N is the C library's description of errno N.
 */
#include <windows.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

/* The one form of lookup errtext asks for, with or without a module. */
#define SUPPORTED_FLAGS                                                                            \
	(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |                          \
	 FORMAT_MESSAGE_FROM_SYSTEM)

DWORD WINAPI FormatMessageA(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                            LPSTR lpBuffer, DWORD nSize, va_list *Arguments)
{
	const char *description;
	size_t cchDescription;
	char *text;

	(void)lpSource;
	(void)Arguments;

	/*
	 * LoadLibraryExW loads nothing here, so no handle names a module
	 * table; other flags, languages or sizes would be guesses.
	 */
	if (dwFlags != SUPPORTED_FLAGS ||
	    dwLanguageId != MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT) || nSize != 0)
		return 0;
	if (dwMessageId > INT_MAX)
		return 0;
	/* Unlike strerror, this is null where the library has no text. */
	description = strerrordesc_np((int)dwMessageId);
	if (description == NULL)
		return 0;

	/* A message table's texts carry their own line end. */
	cchDescription = strlen(description);
	text = malloc(cchDescription + 2);
	if (text == NULL)
		return 0;
	memcpy(text, description, cchDescription);
	text[cchDescription] = '\n';
	text[cchDescription + 1] = '\0';
	*(LPSTR *)lpBuffer = text;
	return (DWORD)(cchDescription + 1);
}

HLOCAL WINAPI LocalFree(HLOCAL hMem)
{
	free(hMem);
	return NULL;
}
