// What a module exports, found at run time: the program imports from
// KERNEL32 and msvcrt alone, as errtext does, and asks for the rest (and
// for what only some systems have) by name.
#ifndef ERRTEXT_CONFORMANCE_EXPORTS_H
#define ERRTEXT_CONFORMANCE_EXPORTS_H

#include <windows.h>

// The function of that name, as its type; null where the module or the
// function is missing.
template <typename Function> Function Exported(HMODULE hModule, LPCSTR szName)
{
	// Through the type that matches every function type, as the compiler
	// asks.
	return hModule == nullptr ? nullptr
	                          : reinterpret_cast<Function>(reinterpret_cast<void (*)()>(
	                                    GetProcAddress(hModule, szName)));
}

#endif
