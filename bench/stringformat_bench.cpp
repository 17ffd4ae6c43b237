// Cost of filling "{i}" placeholders, the formatter behind the string-building builtins and debug
// messages: a short format with three values, a long text with few braces, and one with many
// placeholders over eleven texts.
#include <benchmark/benchmark.h>

#include <string>

#include "Files/Function/Function_String.h"
#include "Files/Value/StringBuilder.h"

namespace {

void Run(benchmark::State& state, const char* format, const char* const* texts, int32_t count) {
    int64_t bytes = 0;
    for (auto _ : state) {
        StringBuilder out;
        String_FormatPlaceholders(&out, format, texts, count);
        benchmark::DoNotOptimize(out.m_pBytes);
        bytes += out.m_length;
    }
    state.SetBytesProcessed(bytes);
}

void BM_FormatShort(benchmark::State& state) {
    const char* texts[] = {"2", "3", "5"};
    Run(state, "{0} + {1} = {2}", texts, 3);
}
BENCHMARK(BM_FormatShort);

void BM_FormatLongPlainText(benchmark::State& state) {
    static const std::string format = std::string(4000, 'a') + "{0}" + std::string(4000, 'b');
    const char* texts[] = {"value"};
    Run(state, format.c_str(), texts, 1);
}
BENCHMARK(BM_FormatLongPlainText);

void BM_FormatManyPlaceholders(benchmark::State& state) {
    static std::string format;
    if (format.empty()) {
        for (int i = 0; i < 200; ++i) format += "{" + std::to_string(i % 11) + "}, ";
    }
    const char* texts[] = {"zero", "one",   "two",   "three", "four", "five",
                           "six",  "seven", "eight", "nine",  "ten"};
    Run(state, format.c_str(), texts, 11);
}
BENCHMARK(BM_FormatManyPlaceholders);

} // namespace
