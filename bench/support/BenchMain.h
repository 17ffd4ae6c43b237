// Every benchmark program's start-up, in one place (the main itself is in BenchMain.cpp, linked into
// each program): the memory manager starts, the main thread is marked and the hook tables are
// installed, as in the runner; then the set-ups the program declared run, in declaration order; then
// the benchmarks the command line selects run (an argument the benchmark library does not know ends
// the program with status 1).
#pragma once

// Set-up one program needs beyond the common start-up, declared once at namespace scope:
//   const BenchSetUp kGameDirectory([] { Platform_SetGameDirectory(...); });
// At most eight a program; a ninth ends the program before any benchmark runs.
class BenchSetUp {
public:
    explicit BenchSetUp(void (*run)());
};
