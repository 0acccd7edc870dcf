// errtext: writes the text that the operating system keeps for an error
// number to standard error.

#include <cstdio>
#include <cwchar>

#include "message.h"

// The start-up calls the entry point by its C name.
extern "C" int wmain(int argc, wchar_t *argv[], wchar_t * /*envp*/[])
{
	if (argc != 2) {
		// Nothing better to do if even this cannot be written.
		static_cast<void>(fwprintf_s(stderr, L"Usage: %s <error number>\n", argv[0]));
		static_cast<void>(fwprintf_s(stderr, L"Example: %s 1234\n", argv[0]));
		return 1;
	}

	// A negative number is taken bit for bit: -1 asks for 0xFFFFFFFF.
	WriteMessageText(static_cast<DWORD>(_wtoi(argv[1])));
	return 0;
}
