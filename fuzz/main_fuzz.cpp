// The whole program on an arbitrary command line: the input's NUL bytes
// split it into arguments, the start-up decodes them and wmain runs with
// standard error going to a file in memory that is read and emptied after
// each run.  A file, not a pipe: a write to it never waits for a reader,
// however long the usage text.  The exit
// status must follow the argument count, and the usage lines must give
// back the invoked name's bytes exactly.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <sanitizer/common_interface_defs.h>
#include <string>
#include <string_view>
#include <sys/mman.h>
#include <unistd.h>
#include <vector>

#include "args.h"

namespace
{

constexpr std::size_t MAX_ARGS = 64;

// The file in memory that every run's standard error goes to, made at the
// first run.
int StderrFile()
{
	static const int hStderr = memfd_create("errtext-stderr", MFD_CLOEXEC);
	if (hStderr < 0)
		std::abort();
	return hStderr;
}

// What the run wrote, and the file emptied for the next one.
std::string Drain(int hStderr)
{
	std::string Written;
	std::array<char, 4096> Chunk{};
	ssize_t n = 0;

	if (lseek(hStderr, 0, SEEK_SET) != 0)
		std::abort();
	while ((n = read(hStderr, Chunk.data(), Chunk.size())) > 0)
		Written.append(Chunk.data(), static_cast<std::size_t>(n));
	if (n < 0 || ftruncate(hStderr, 0) != 0 || lseek(hStderr, 0, SEEK_SET) != 0)
		std::abort();
	return Written;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int * /*argc*/, char *** /*argv*/)
{
	// Reports of a crash go to the real standard error.
	__sanitizer_set_report_fd(
	        reinterpret_cast<void *>(static_cast<intptr_t>(dup(STDERR_FILENO))));
	return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
	static wchar_t *envp[] = {nullptr};

	// The arguments, each with its NUL, the last one ended by ours.
	std::string Copy(reinterpret_cast<const char *>(data), size);
	std::vector<char *> Arguments;
	for (std::size_t i = 0; i <= size && Arguments.size() < MAX_ARGS;
	     i += std::string_view(Copy.c_str() + i).size() + 1)
		Arguments.push_back(Copy.data() + i);
	// An empty input is a program started with no arguments at all.
	if (size == 0)
		Arguments.clear();
	const auto argc = static_cast<int>(Arguments.size());
	Arguments.push_back(nullptr);

	wchar_t **wargv = WideArguments(std::span(Arguments).first(Arguments.size() - 1));
	if (wargv == nullptr)
		std::abort();
	// Standard error is unbuffered: nothing of the fuzzer's is pending.
	const int hStderr = StderrFile();
	const int saved = dup(STDERR_FILENO);
	if (saved < 0 || dup2(hStderr, STDERR_FILENO) < 0)
		std::abort();
	const int status = wmain(argc, wargv, envp);
	if (dup2(saved, STDERR_FILENO) < 0)
		std::abort();
	close(saved);
	const std::string Written = Drain(hStderr);
	std::free(static_cast<void *>(wargv));

	if (status != (argc == 2 ? 0 : 1))
		std::abort();
	if (argc != 2) {
		const std::string Name = argc == 0 ? "(null)" : Arguments[0];
		if (Written != "Usage: " + Name + " <error number>\nExample: " + Name + " 1234\n")
			std::abort();
	}
	return 0;
}
