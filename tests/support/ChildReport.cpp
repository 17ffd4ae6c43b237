/*
 * Passes lines between processes through a file that each append opens and closes, so a finished
 * call is flushed before the child can die.
 */
#include "support/ChildReport.h"

#include <fstream>

void AppendReportLine(const std::string& path, const std::string& line) {
    std::ofstream(path, std::ios::app) << line << "\n";
}

std::vector<std::string> ReadReportLines(const std::string& path) {
    std::vector<std::string> lines;
    std::ifstream in(path);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}
