// A test fixture whose calls go to a recording platform of its own, and
// which checks at the end of every test that nothing is still held.
#ifndef ERRTEXT_TESTS_RECORDER_FIXTURE_H
#define ERRTEXT_TESTS_RECORDER_FIXTURE_H

#include "recording_platform.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

using Calls = std::vector<std::string>;

inline Calls Join(std::initializer_list<Calls> parts)
{
	Calls out;
	for (const Calls &part : parts)
		out.insert(out.end(), part.begin(), part.end());
	return out;
}

inline const std::string STD_HANDLE_CALL = "GetStdHandle(0xfffffff4)";
inline const std::string CONSOLE_MODE_CALL = "GetConsoleMode(stderr)";
inline const std::string RELEASE_CALL = "LocalFree(buffer)";

inline std::string WriteConsole(std::size_t characters)
{
	return "WriteConsoleW(stderr, " + std::to_string(characters) +
	       " characters, count, no reserved)";
}

template <typename Param> class RecorderTest : public testing::TestWithParam<Param>
{
protected:
	void SetUp() override { platform = &recorder; }
	void TearDown() override
	{
		EXPECT_EQ(recorder.liveBuffers, 0) << "buffers still held";
		EXPECT_EQ(recorder.liveModules, 0) << "modules still loaded";
		platform = nullptr;
	}
	RecordingPlatform recorder;
};

#endif
