/*
 * The start-up of a Windows console program, for POSIX hosts: wide
 * arguments in, wmain's result out as the exit status.
 */
#include <signal.h>
#include <stdlib.h>
#include <wchar.h>

#include "args.h"

int main(int argc, char *argv[])
{
	/* The tool reads no environment, so it gets an empty one. */
	static wchar_t *envp[] = {NULL};
	wchar_t **wargv;
	int status;

	/*
	 * Windows has no SIGPIPE: a write to a pipe nobody reads just fails,
	 * and the program goes on to its own exit status.
	 */
	(void)signal(SIGPIPE, SIG_IGN);

	wargv = WideArguments(argc, argv);
	/* No run without the arguments; 255 is no status the tool returns. */
	if (wargv == NULL)
		return 255;
	status = wmain(argc, wargv, envp);
	free(wargv);
	return status;
}
