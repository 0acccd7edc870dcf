/*
 * Does nothing and returns 0, whatever its arguments or environment.
 */
#include <wchar.h>

int wmain(int argc, wchar_t *argv[], wchar_t *envp[])
{
	(void)argc;
	(void)argv;
	(void)envp;
	return 0;
}
