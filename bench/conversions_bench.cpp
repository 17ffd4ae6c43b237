// Value conversions that builtins and the virtual machine run per operation: numbers to text, strings
// to numbers.
#include <benchmark/benchmark.h>

#include "Files/Code/JS_Conversion.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Conversions.h"
#include "Files/Value/RValue.h"
#include "Files/Value/StringBuilder.h"

namespace {

void BM_RValueToText_Whole(benchmark::State& state) {
    RValue v;
    RValue_SetReal(&v, 123456.0);
    ToTextBuffer buffer(256);
    for (auto _ : state) {
        buffer.m_cursor = buffer.m_start;
        buffer.Append(&v);
        benchmark::DoNotOptimize(buffer.m_start);
    }
}
BENCHMARK(BM_RValueToText_Whole);

void BM_RValueToText_Fraction(benchmark::State& state) {
    RValue v;
    RValue_SetReal(&v, 3.14159);
    ToTextBuffer buffer(256);
    for (auto _ : state) {
        buffer.m_cursor = buffer.m_start;
        buffer.Append(&v);
        benchmark::DoNotOptimize(buffer.m_start);
    }
}
BENCHMARK(BM_RValueToText_Fraction);

void BM_RValueToReal_String(benchmark::State& state) {
    RValue v;
    QxCreateString(&v, "1234.5");
    for (auto _ : state) benchmark::DoNotOptimize(RValue_ToReal(&v));
    RValue_Destroy(&v);
}
BENCHMARK(BM_RValueToReal_String);

void BM_StringParseInt32_Separators(benchmark::State& state) {
    int32_t out = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(String_ParseInt32("1_000_000", &out));
        benchmark::DoNotOptimize(out);
    }
}
BENCHMARK(BM_StringParseInt32_Separators);

// The script number reader: white space at both ends, ASCII and beyond (ideographic space, paragraph
// separator), each code point looked up in the generated white-space ranges.
void BM_JSToNumber_TextWithWhiteSpace(benchmark::State& state) {
    RValue text;
    QxCreateString(&text, state.range(0) == 0 ? " \t 1234.5 \n" : "\xE3\x80\x80 1234.5 \xE2\x80\xA9");
    RValue out;
    RValue_SetUndefined(&out);
    for (auto _ : state) {
        JS_ToNumber(&out, &text, false);
        benchmark::DoNotOptimize(out.val);
    }
    RValue_Destroy(&text);
}
BENCHMARK(BM_JSToNumber_TextWithWhiteSpace)->Arg(0)->Arg(1);

void BM_JSToString_String(benchmark::State& state) {
    RValue text;
    QxCreateString(&text, "already text");
    for (auto _ : state) {
        RValue out;
        JS_ToString(&out, &text);
        benchmark::DoNotOptimize(out.pRefString);
        RValue_Destroy(&out);
    }
    RValue_Destroy(&text);
}
BENCHMARK(BM_JSToString_String);

} // namespace
