// What a directory holds, for tests that check which files a program wrote.
#pragma once

#include <string>
#include <vector>

// The names of the entries of a directory, sorted; none when it cannot be read.
std::vector<std::string> FileNamesIn(const std::string& dir);
