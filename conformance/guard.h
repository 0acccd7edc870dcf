// What keeps a run of errtext from ending the program that checks it: a
// program that ends its checker would leave it with whatever status it
// gave, and no counts.
#ifndef ERRTEXT_CONFORMANCE_GUARD_H
#define ERRTEXT_CONFORMANCE_GUARD_H

#include <windows.h>

// Lets no process but an administrator's open this one to end it, write
// into it or change who may: every process may only wait for it and ask
// its name and status.  Returns a token for the children, this process's
// own without its privileges, so that none of them can pass over that by
// the debug privilege that an administrator's token holds; null, with the
// error, where that cannot be made.
HANDLE GuardFromChildren(DWORD &dwError);

// CreateProcessW, or with the token CreateProcessAsUserW.
BOOL CreateAs(HANDLE hToken, LPCWSTR szProgram, LPWSTR szCommandLine, BOOL bInherit, DWORD dwFlags,
              LPCWSTR szDirectory, LPSTARTUPINFOW pStartup, LPPROCESS_INFORMATION pProcess);

#endif
