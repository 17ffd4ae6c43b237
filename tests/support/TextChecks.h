// Checks on printed text: pieces that must appear in order, and how often a piece appears.
#pragma once

#include <string>
#include <vector>

#include <gtest/gtest.h>

// Success when every piece occurs in text in this order (each found after the end of the one
// before); the failure names the first piece missing and shows the start of the text.
::testing::AssertionResult InOrder(const std::string& text, const std::vector<std::string>& pieces);

// How often fragment occurs in text (overlapping occurrences count).
size_t CountOf(const std::string& text, const std::string& fragment);

// The text with the time figures of the game start's "CreateColPairs took %lfs %lld usecs ..." line
// replaced by "<time>", so that the rest of the line can be compared.
std::string WithoutPairTimes(const std::string& text);

// The output without what the audio library prints while it starts: the lines after each
// "Audio_Init()" line up to the next one that begins "GAMEPAD:" (a runner without a sound server
// reports its device choice there), so that the loading lines around them can be compared.
std::string WithoutAudioStartLines(const std::string& output);

// The lines of output from the first line equal to marker on, each ending in a line feed ("" when no
// line is the marker).
std::string LinesFrom(const std::string& output, const std::string& marker);
// The whole file at path below the tests' source folder (QX_TEST_SOURCE_DIR), as golden texts are
// read; a missing variable or file fails the test and gives "".
std::string TestSourceText(const std::string& path);
