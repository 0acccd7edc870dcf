#ifndef ERRTEXT_POSIX_ARGS_H
#define ERRTEXT_POSIX_ARGS_H

#include <span>

// Returns the arguments decoded to wide strings, with the closing null
// pointer, in one block for free(); null when memory runs out.
[[nodiscard]] wchar_t **WideArguments(std::span<char *const> Arguments);

// The program's entry point, which the start-up calls with them.
extern "C" int wmain(int argc, wchar_t *argv[], wchar_t *envp[]);

#endif
