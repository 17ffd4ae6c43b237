// json_parse's conversion and json_stringify over a document of about 10 MB (an array of records with
// numbers, texts, flags and small arrays), beside json-c's own parse and write of the same text: the
// parse should stay within twice json-c alone, and json_stringify, which writes its text straight from
// the values, should be faster than json-c writing its tree. Bytes per second of JSON text.
#include <benchmark/benchmark.h>

#include <json-c/json.h>

#include <cstdint>
#include <string>

#include "Files/Function/Function_File.h"
#include "Files/Support/Json.h"
#include "Files/Value/RValue.h"

namespace {

const std::string& Document() {
    static const std::string text = [] {
        std::string t = "[";
        for (int32_t i = 0; t.size() < 10u * 1024u * 1024u; ++i) {
            if (i > 0) t += ",";
            t += "{\"id\":" + std::to_string(i) + ",\"x\":" + std::to_string(i * 0.25) + ",\"name\":\"item " +
                 std::to_string(i) + "\",\"on\":" + (i % 2 ? "true" : "false") + ",\"v\":[1,2.5,\"z\"]}";
        }
        return t + "]";
    }();
    return text;
}

void BM_JsonC_Parse(benchmark::State& state) {
    const std::string& text = Document();
    for (auto _ : state) {
        json_object* json = json_tokener_parse(text.c_str());
        benchmark::DoNotOptimize(json);
        json_object_put(json);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_JsonC_Parse)->Unit(benchmark::kMillisecond);

void BM_JsonC_Write(benchmark::State& state) {
    const std::string& text = Document();
    json_object* json = json_tokener_parse(text.c_str());
    for (auto _ : state) {
        // A fresh tree each time: json-c keeps the text it wrote with the object.
        state.PauseTiming();
        json_object* copy = nullptr;
        json_object_deep_copy(json, &copy, nullptr);
        state.ResumeTiming();
        benchmark::DoNotOptimize(json_object_to_json_string_ext(copy, JSON_C_TO_STRING_PLAIN));
        json_object_put(copy);
    }
    json_object_put(json);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_JsonC_Write)->Unit(benchmark::kMillisecond);

void BM_Json_Parse(benchmark::State& state) {
    const std::string& text = Document();
    for (auto _ : state) {
        RValue value;
        RValue_SetUndefined(&value);
        benchmark::DoNotOptimize(Json_Parse(&value, text.c_str()));
        // The structs and arrays stay with the collector, which a benchmark program never runs.
        RValue_Destroy(&value);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Json_Parse)->Unit(benchmark::kMillisecond);

void BM_Json_Stringify(benchmark::State& state) {
    const std::string& text = Document();
    RValue value;
    RValue_SetUndefined(&value);
    Json_Parse(&value, text.c_str());
    for (auto _ : state) {
        RValue result;
        RValue_SetUndefined(&result);
        F_JsonStringify(result, nullptr, nullptr, 1, &value);
        benchmark::DoNotOptimize(RValue_StringText(&result));
        RValue_Destroy(&result);
    }
    RValue_Destroy(&value);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(text.size()));
}
BENCHMARK(BM_Json_Stringify)->Unit(benchmark::kMillisecond);

} // namespace
