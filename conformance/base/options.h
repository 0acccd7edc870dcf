// The conformance program's command line.
#ifndef ERRTEXT_CONFORMANCE_OPTIONS_H
#define ERRTEXT_CONFORMANCE_OPTIONS_H

#include <windows.h>

#include <array>
#include <span>
#include <string_view>

#include "base/buffer.h"

// The most runs at once, and the longest time-out.
constexpr DWORD MOST_WORKERS = 64;
constexpr DWORD MOST_TIMEOUT_SECONDS = 3600;
// What --full checks every code of: the Win32 codes.
constexpr DWORD FULL_LAST = 0xFFFF;
// The most codes --every-code runs: at a hundred runs a second, three hours.
constexpr DWORD EVERY_CODE_MOST = 0x100000;

// The parts of a whole run, which --only chooses among, by these names.
enum Section : DWORD {
	SECTION_CODES = 1,
	SECTION_COMMAND_LINE = 2,
	SECTION_STREAMS = 4,
	SECTION_ANCHORS = 8,
	SECTION_CONSOLE = 16,
};
struct SectionName {
	std::wstring_view Name;
	Section Bit;
};
constexpr std::array<SectionName, 5> SECTION_NAMES = {{
        {L"codes", SECTION_CODES},
        {L"command-line", SECTION_COMMAND_LINE},
        {L"streams", SECTION_STREAMS},
        {L"anchors", SECTION_ANCHORS},
        {L"console", SECTION_CONSOLE},
}};
constexpr DWORD ALL_SECTIONS = 31;

struct Options {
	// Any 32-bit code: the system's table holds HRESULTs too.
	DWORD dwFirst = 0;
	DWORD dwLast = MAXDWORD;
	bool bEveryCode = false;
	// Every Win32 code too, besides the table's.
	bool bFull = false;
	// Only the codes where a language can go wrong, for a whole run in
	// each of several languages.
	bool bSample = false;
	// Under Wine a run waits mostly on the server: eight runs at once take
	// two thirds of the time four do, for the same work.
	LONG cWorkers = 8;
	DWORD dwTimeoutSeconds = 60;
	bool bWriteSystem = false;
	// A check that the options ask for and that cannot run fails.
	bool bNoSkip = false;
	// The parts of the whole run, all unless --only names some.
	DWORD dwSections = ALL_SECTIONS;
	WideText Module;
	WideText Errtext;
};

#endif
