// A stand-in for the Windows calls that errtext makes: it answers as a
// test sets it up and records every call with its arguments.  Where
// Windows documents a rule that Wine does not keep, it keeps it, so that a
// test fails where Windows would.
#ifndef ERRTEXT_TESTS_RECORDING_PLATFORM_H
#define ERRTEXT_TESTS_RECORDING_PLATFORM_H

#include <cstddef>
#include <limits>
#include <string>
#include <vector>

struct RecordingPlatform {
	// What GetSystemDirectoryW reports; "" makes it fail with 0.
	std::wstring systemDirectory = L"C:\\Windows\\system32";
	// Whether LoadLibraryExW hands out a module.
	bool moduleLoads = true;
	// The text FormatMessageA finds; "" means none.
	std::string text;
	// The text FormatMessageW finds; "" means none.
	std::wstring wideText;
	// The ANSI code page that GetACP reports and CP_ACP means: 1252 or
	// 65001 (UTF-8).
	unsigned ansiCodePage = 1252;
	// Whether standard error is a console, and how many console writes
	// succeed before every later one fails.
	bool console = false;
	std::size_t consoleWritesThatWork = std::numeric_limits<std::size_t>::max();

	std::vector<std::string> calls;
	// The bytes that WriteFile was given, and the characters WriteConsoleW was.
	std::string written;
	std::wstring writtenWide;
	// Buffers allocated by FormatMessageA, FormatMessageW or LocalAlloc
	// and not yet released.
	int liveBuffers = 0;
	// Modules loaded and not yet released.
	int liveModules = 0;
};

// The most bytes of characters one WriteConsoleW takes here.  Before
// Windows 8 the console draws a write's buffer from a heap of 64 KB that
// it shares, and a write that the heap cannot hold fails whole.
constexpr std::size_t MAX_CONSOLE_WRITE_BYTES = std::size_t{64} * 1024;

// The platform that the calls of the running test go to.
extern RecordingPlatform *platform;

#endif
