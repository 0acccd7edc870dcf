#ifndef ERRTEXT_POSIX_ARGS_H
#define ERRTEXT_POSIX_ARGS_H

#include <wchar.h>

#ifdef __cplusplus
extern "C" {
#endif

/*
 * Returns argv decoded to wide strings, with the closing null pointer, in
 * one block for free(); null when memory runs out.
 */
wchar_t **WideArguments(int argc, char *argv[]);

/* The program's entry point, which the start-up calls with them. */
int wmain(int argc, wchar_t *argv[], wchar_t *envp[]);

#ifdef __cplusplus
}
#endif

#endif
