#include "support/TextChecks.h"

#include <regex>

::testing::AssertionResult InOrder(const std::string& text, const std::vector<std::string>& pieces) {
    size_t at = 0;
    for (const std::string& piece : pieces) {
        const size_t found = text.find(piece, at);
        if (found == std::string::npos) {
            return ::testing::AssertionFailure()
                   << "\"" << piece.substr(0, 200) << "\" missing after offset " << at << " in:\n"
                   << text.substr(0, 4000);
        }
        at = found + piece.size();
    }
    return ::testing::AssertionSuccess();
}

size_t CountOf(const std::string& text, const std::string& fragment) {
    size_t n = 0;
    for (size_t at = text.find(fragment); at != std::string::npos; at = text.find(fragment, at + 1)) ++n;
    return n;
}

std::string WithoutPairTimes(const std::string& text) {
    static const std::regex kTimes("CreateColPairs took [0-9.]+s [0-9]+ usecs");
    return std::regex_replace(text, kTimes, "CreateColPairs took <time>");
}
