/*
 * peak command [argument ...]: runs the command and prints its peak
 * resident set in KiB.  The kernel counts a child's resident set from
 * before its exec too, so this is linked statically: its own few pages
 * stay below any program's.
 */
#include <stdio.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

int main(int argc, char *argv[])
{
	struct rusage usage = {0};
	int status = 0;
	pid_t pid = 0;

	if (argc < 2) {
		(void)fputs("usage: peak command [argument ...]\n", stderr);
		return 2;
	}
	pid = fork();
	if (pid == 0) {
		execvp(argv[1], argv + 1);
		_exit(127);
	}
	if (pid < 0 || wait4(pid, &status, 0, &usage) != pid)
		return 2;
	printf("%ld\n", usage.ru_maxrss);
	return 0;
}
