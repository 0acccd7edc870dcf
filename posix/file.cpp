// Standard handles: a handle here is the descriptor's number.
#include <windows.h>

#include <cstdint>
#include <unistd.h>

HANDLE WINAPI GetStdHandle(DWORD nStdHandle)
{
	if (nStdHandle == STD_ERROR_HANDLE)
		return reinterpret_cast<HANDLE>(static_cast<intptr_t>(STDERR_FILENO));
	return INVALID_HANDLE_VALUE;
}

// One write, whatever it manages, as a synchronous WriteFile does on a
// pipe; a write to a pipe without a reader fails like any other, since the
// start-up ignores SIGPIPE.
BOOL WINAPI WriteFile(HANDLE hFile, LPCVOID lpBuffer, DWORD nNumberOfBytesToWrite,
                      LPDWORD lpNumberOfBytesWritten, LPOVERLAPPED /*lpOverlapped*/)
{
	const ssize_t cbWritten = write(static_cast<int>(reinterpret_cast<intptr_t>(hFile)),
	                                lpBuffer, nNumberOfBytesToWrite);
	if (cbWritten < 0) {
		*lpNumberOfBytesWritten = 0;
		return FALSE;
	}
	*lpNumberOfBytesWritten = static_cast<DWORD>(cbWritten);
	return TRUE;
}
