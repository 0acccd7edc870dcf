/*
 * The whole program on an arbitrary command line: the input's NUL bytes
 * split it into arguments, the start-up decodes them and wmain runs with
 * standard error going to a pipe that is drained after each run.  The exit
 * status must follow the argument count, and the usage lines must give
 * back the invoked name's bytes exactly.
 */
#include <fcntl.h>
#include <sanitizer/common_interface_defs.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "args.h"

#define MAX_ARGS 64

static int hDrain = -1;
static int hStderr = -1;
static char Output[1 << 20];

int LLVMFuzzerInitialize(int *argc, char ***argv);
int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size);

int LLVMFuzzerInitialize(int *argc, char ***argv)
{
	int fds[2];

	(void)argc;
	(void)argv;
	if (pipe2(fds, O_CLOEXEC) != 0)
		abort();
	/* Room for the longest usage text an input can make. */
	(void)fcntl(fds[1], F_SETPIPE_SZ, (int)sizeof(Output));
	if (fcntl(fds[0], F_SETFL, O_NONBLOCK) != 0)
		abort();
	hDrain = fds[0];
	hStderr = fds[1];
	/* Reports of a crash go to the real standard error. */
	__sanitizer_set_report_fd((void *)(intptr_t)dup(STDERR_FILENO));
	return 0;
}

static size_t Drain(void)
{
	size_t cb = 0;
	ssize_t n;

	while ((n = read(hDrain, Output + cb, sizeof(Output) - cb)) > 0)
		cb += (size_t)n;
	return cb;
}

int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
	static wchar_t *envp[] = {NULL};
	char *copy = malloc(size + 1);
	char *argv[MAX_ARGS + 1];
	wchar_t **wargv;
	int argc = 0, saved, status;
	size_t i, cb, cbName;
	char *expected;

	if (copy == NULL)
		abort();
	memcpy(copy, data, size);
	copy[size] = '\0';
	for (i = 0; i <= size && argc < MAX_ARGS; i += strlen(copy + i) + 1)
		argv[argc++] = copy + i;
	argv[argc] = NULL;
	/* An empty input is a program started with no arguments at all. */
	if (size == 0)
		argc = 0;

	wargv = WideArguments(argc, argv);
	if (wargv == NULL)
		abort();
	/* Standard error is unbuffered: nothing of the fuzzer's is pending. */
	saved = dup(STDERR_FILENO);
	if (saved < 0 || dup2(hStderr, STDERR_FILENO) < 0)
		abort();
	status = wmain(argc, wargv, envp);
	if (dup2(saved, STDERR_FILENO) < 0)
		abort();
	close(saved);
	cb = Drain();

	if (status != (argc == 2 ? 0 : 1))
		abort();
	if (argc != 2) {
		const char *name = argc == 0 ? "(null)" : argv[0];
		cbName = strlen(name);
		expected = malloc(2 * cbName + 64);
		if (expected == NULL)
			abort();
		i = (size_t)sprintf(expected, "Usage: %s <error number>\nExample: %s 1234\n", name,
		                    name);
		if (cb != i || memcmp(Output, expected, cb) != 0)
			abort();
		free(expected);
	}

	free((void *)wargv);
	free(copy);
	return 0;
}
