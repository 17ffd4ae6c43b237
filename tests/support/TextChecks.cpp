/*
 * Searches and trims captured text so that tests can compare it. The functions work on their
 * arguments and return new values, sharing no state; TestSourceText alone also reads the
 * environment and a file.
 */
#include "support/TextChecks.h"

#include <cstdlib>
#include <fstream>
#include <sstream>

::testing::AssertionResult InOrder(const std::string& text, const std::vector<std::string>& pieces) {
    size_t at = 0;
    for (const std::string& piece : pieces) {
        const size_t found = text.find(piece, at);
        if (found == std::string::npos) {
            return ::testing::AssertionFailure()
                   << "\"" << piece.substr(0, 200) << "\" missing after offset " << at << " in:\n"
                   << text.substr(0, 4000);
        }
        // The next search starts past this match, so pieces cannot overlap: "aba" fails for {"ab",
        // "ba"}.
        at = found + piece.size();
    }
    return ::testing::AssertionSuccess();
}

size_t CountOf(const std::string& text, const std::string& fragment) {
    size_t n = 0;
    // Stepping by one finds overlaps: "aaa" holds "aa" twice. An empty fragment gives size + 1.
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
    return n;
}

std::string WithoutPairTimes(const std::string& text) {
    static const std::string kHead = "CreateColPairs took ", kTail = " usecs";
    std::string out = text;
    for (size_t at = out.find(kHead); at != std::string::npos; at = out.find(kHead, at + 1)) {
        const size_t from = at + kHead.size(), to = out.find(kTail, from);
        // Without a tail after this head, no later head can have one either.
        if (to == std::string::npos) break;
        out.replace(from, to + kTail.size() - from, "<time>");
    }
    return out;
}

std::string WithoutAudioStartLines(const std::string& output) {
    std::string kept;
    bool starting = false;
    size_t at = 0;
    while (at < output.size()) {
        size_t end = output.find('\n', at);
        // The line keeps its line feed, which the "Audio_Init()\n" comparison below relies on; a
        // last line without one runs to the end.
        end = end == std::string::npos ? output.size() : end + 1;
        const std::string line = output.substr(at, end - at);
        // Tested before the append, so the "GAMEPAD:" line is kept; starting is set after it, so
        // "Audio_Init()" is kept too.
        if (starting && line.rfind("GAMEPAD:", 0) == 0) starting = false;
        if (!starting) kept += line;
        if (line == "Audio_Init()\n") starting = true;
        at = end;
    }
    return kept;
}

std::string LinesFrom(const std::string& output, const std::string& marker) {
    std::istringstream in(output);
    std::string lines;
    bool on = false;
    for (std::string line; std::getline(in, line);) {
        if (line == marker) on = true;
        if (on) lines += line + "\n";
    }
    return lines;
}

std::string TestSourceText(const std::string& path) {
    const char* sources = std::getenv("QX_TEST_SOURCE_DIR");
    EXPECT_NE(sources, nullptr) << "QX_TEST_SOURCE_DIR names the tests' source folder";
    // EXPECT_NE does not return, and building a std::string from null is undefined.
    if (sources == nullptr) return "";
    std::ifstream in(std::string(sources) + "/" + path);
    EXPECT_TRUE(in.good()) << path << " is missing";
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}
