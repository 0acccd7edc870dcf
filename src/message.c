#include <windows.h>
#include <lmerr.h>
#include <string.h>

#include "message.h"

/*
 * Codes from NERR_BASE to MAX_NERR also have their text in the network
 * message module.  Only the copy in the system directory is trusted: the
 * ordinary module search would try the program's directory, the current
 * directory and PATH as well, and a netmsg.dll planted in any of them would
 * choose the text we print.
 */
void WriteMessageText(DWORD dwMessageId)
{
	static const WCHAR szModuleName[] = L"\\netmsg.dll";
	WCHAR szModulePath[MAX_PATH];
	UINT cchSystemDirectory;
	HMODULE hMessageModule = NULL;
	DWORD dwLookupFlags = FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS |
	                      FORMAT_MESSAGE_FROM_SYSTEM;
	LPSTR MessageBuffer = NULL;
	DWORD dwTextLength;
	DWORD dwBytesWritten;

	if (dwMessageId >= NERR_BASE && dwMessageId <= MAX_NERR) {
		/*
		 * 0 is failure; a count that leaves no room for the module's
		 * name (or the size the buffer would need) is no use either.
		 */
		cchSystemDirectory = GetSystemDirectoryW(szModulePath, MAX_PATH);
		if (cchSystemDirectory != 0 &&
		    cchSystemDirectory <=
		            MAX_PATH - sizeof(szModuleName) / sizeof(szModuleName[0])) {
			memcpy(szModulePath + cchSystemDirectory, szModuleName,
			       sizeof(szModuleName));
			hMessageModule =
			        LoadLibraryExW(szModulePath, NULL, LOAD_LIBRARY_AS_DATAFILE);
		}
		if (hMessageModule != NULL)
			dwLookupFlags |= FORMAT_MESSAGE_FROM_HMODULE;
	}

	dwTextLength = FormatMessageA(dwLookupFlags, hMessageModule, dwMessageId,
	                              MAKELANGID(LANG_NEUTRAL, SUBLANG_DEFAULT),
	                              (LPSTR)&MessageBuffer, 0, NULL);
	if (dwTextLength != 0) {
		WriteFile(GetStdHandle(STD_ERROR_HANDLE), MessageBuffer, dwTextLength,
		          &dwBytesWritten, NULL);
		LocalFree(MessageBuffer);
	}

	if (hMessageModule != NULL)
		FreeLibrary(hMessageModule);
}
