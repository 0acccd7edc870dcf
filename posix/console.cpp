// Consoles: a POSIX host has none of the Windows kind, whatever a
// terminal may be, so no handle is one and none can be written to as one.
#include <windows.h>

BOOL WINAPI GetConsoleMode(HANDLE /*hConsoleHandle*/, LPDWORD /*lpMode*/)
{
	return FALSE;
}

BOOL WINAPI WriteConsoleW(HANDLE /*hConsoleOutput*/, LPCVOID /*lpBuffer*/,
                          DWORD /*nNumberOfCharsToWrite*/, LPDWORD lpNumberOfCharsWritten,
                          LPVOID /*lpReserved*/)
{
	*lpNumberOfCharsWritten = 0;
	return FALSE;
}
