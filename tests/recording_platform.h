// A stand-in for the Windows calls that WriteMessageText makes: it answers
// as a test sets it up and records every call with its arguments.
#ifndef ERRTEXT_TESTS_RECORDING_PLATFORM_H
#define ERRTEXT_TESTS_RECORDING_PLATFORM_H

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
	// Whether standard error is a console, and whether writing to it fails.
	bool console = false;
	bool consoleWriteFails = false;

	std::vector<std::string> calls;
	// The bytes that WriteFile was given, and the characters WriteConsoleW was.
	std::string written;
	std::wstring writtenWide;
	// Buffers allocated by FormatMessageA and not yet released.
	int liveBuffers = 0;
	// Modules loaded and not yet released.
	int liveModules = 0;
};

// The platform that the calls of the running test go to.
extern RecordingPlatform *platform;

#endif
