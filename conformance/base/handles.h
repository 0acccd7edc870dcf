// The owners of what the system hands out to this program, each released
// by the system's own function for it, on every path (errtext's Owner, in
// release.h); and a critical section held for a scope.
#ifndef ERRTEXT_CONFORMANCE_HANDLES_H
#define ERRTEXT_CONFORMANCE_HANDLES_H

#include <windows.h>

#include "release.h"

// CreateFileW, CreateNamedPipeW, CreateConsoleScreenBuffer,
// CreateToolhelp32Snapshot and FindFirstFileW say "none" with
// INVALID_HANDLE_VALUE; the rest with null.
inline HANDLE NoFile()
{
	return INVALID_HANDLE_VALUE;
}

// What Wine hands out from the process heap.
inline BOOL FreeFromHeap(LPWSTR p)
{
	return HeapFree(GetProcessHeap(), 0, p);
}

using HandleOwner = Owner<HANDLE, CloseHandle>;
using FileOwner = Owner<HANDLE, CloseHandle, NoFile>;
using FindOwner = Owner<HANDLE, FindClose, NoFile>;
using HeapTextOwner = Owner<LPWSTR, FreeFromHeap>;

// A critical section held for a scope.
class Lock
{
public:
	explicit Lock(CRITICAL_SECTION &Section) : m_Section(Section)
	{
		EnterCriticalSection(&m_Section);
	}
	Lock(const Lock &) = delete;
	Lock &operator=(const Lock &) = delete;
	Lock(Lock &&) = delete;
	Lock &operator=(Lock &&) = delete;
	~Lock() { LeaveCriticalSection(&m_Section); }

private:
	CRITICAL_SECTION &m_Section;
};

#endif
