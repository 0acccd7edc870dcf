/*
 * Modules: a POSIX host has no network message module, nor any other
 * module with a message table.
 */
#include <windows.h>
#include <string.h>

/* Where the host keeps its shared libraries. */
static const WCHAR szSystemDirectory[] = L"/usr/lib";

UINT WINAPI GetSystemDirectoryW(LPWSTR lpBuffer, UINT uSize)
{
	const UINT cchDirectory = sizeof(szSystemDirectory) / sizeof(szSystemDirectory[0]) - 1;

	if (uSize <= cchDirectory)
		return cchDirectory + 1;
	memcpy(lpBuffer, szSystemDirectory, sizeof(szSystemDirectory));
	return cchDirectory;
}

/* Fails without searching for or opening any file. */
HMODULE WINAPI LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags)
{
	(void)lpLibFileName;
	(void)hFile;
	(void)dwFlags;
	return NULL;
}

/* No handle is ever handed out, so none can be released. */
BOOL WINAPI FreeLibrary(HMODULE hLibModule)
{
	(void)hLibModule;
	return FALSE;
}
