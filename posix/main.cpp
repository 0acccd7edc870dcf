// The start-up of a Windows console program, for POSIX hosts: wide
// arguments in, wmain's result out as the exit status.
#include <array>
#include <csignal>
#include <cstdlib>
#include <span>

#include "args.h"

int main(int argc, char *argv[])
{
	// The tool reads no environment, so it gets an empty one.
	static std::array<wchar_t *, 1> envp{};

	// Windows has no SIGPIPE: a write to a pipe nobody reads just fails,
	// and the program goes on to its own exit status.
	static_cast<void>(std::signal(SIGPIPE, SIG_IGN));

	wchar_t **wargv = WideArguments(std::span(argv, static_cast<std::size_t>(argc)));
	// No run without the arguments; 255 is no status the tool returns.
	if (wargv == nullptr)
		return 255;
	const int status = wmain(argc, wargv, envp.data());
	std::free(static_cast<void *>(wargv));
	return status;
}
