// errtext's text on a console: written into a console screen buffer and
// read back, in a process of this program's own that has a console (one
// started with CREATE_NO_WINDOW has one even where there is no display).
#ifndef ERRTEXT_CONFORMANCE_CONSOLE_H
#define ERRTEXT_CONFORMANCE_CONSOLE_H

#include <windows.h>

#include <span>
#include <string_view>

constexpr std::wstring_view CONSOLE_CHILD_OPTION = L"--console-child";

struct Context;

// Starts this program as the console's process, and counts its checks:
// lookups and the usage lines, and the usage lines of a copy in a folder
// whose name the ANSI code page may not spell.
void CheckConsole(Context &Ctx);

// The console's process, with the run's time-out and --no-skip (0 or 1):
//   errtext-conformance --console-child SECONDS 0|1 errtext.exe FOLDER\errtext.exe
int ConsoleChild(std::span<wchar_t *const> Args);

#endif
