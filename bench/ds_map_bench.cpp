// The ds_map beside a standard hash map: insert, find and iterate 1k, 10k and 100k text and real
// keys. The map never rehashes (its iteration order is what scripts see), so past a few thousand keys
// its chains grow as n/256 by design. Also the write text of a 1M-element value list and its read,
// in bytes of hex text per second, beside a memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "Files/Support/DS_Values.h"
#include "Files/Support/Support_DS_Containers.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Support/Support_Stream.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/RValue.h"
#include "Platform/MemoryManager.h"

namespace {

// Times the runtime's map against std::unordered_map on the same generated text keys, then the
// text form of a long list against a plain copy of that text. Keys are made before timing; the
// insert benchmarks build a new map in each iteration, while find and iterate work on one filled
// beforehand. Texts yields distinct strings, "key0", "key7919", "key15838" and so on, and TextKeys
// wraps them as runtime values. RealList is built once and shared, and ListText gives the reading
// and copying benchmarks the same text.
std::vector<std::string> Texts(int64_t n) {
    std::vector<std::string> texts;
    texts.reserve(size_t(n));
    for (int64_t i = 0; i < n; ++i) texts.push_back("key" + std::to_string(i * 7919));
    return texts;
}

// Text keys held as values for the whole benchmark.
struct TextKeys {
    explicit TextKeys(int64_t n) : texts(Texts(n)) {
        // Sized up front, so the values stay in place once they hold strings.
        keys.resize(texts.size());
        for (size_t i = 0; i < texts.size(); ++i) QxCreateString(&keys[i], texts[i].c_str());
    }
    // Releases the strings created in the constructor, so the keys must outlive the timed loop
    // that uses them.
    ~TextKeys() {
        for (RValue& k : keys) RValue_Destroy(&k);
    }
    std::vector<std::string> texts;
    std::vector<RValue> keys;
};

void BM_DsMap_InsertText(benchmark::State& state) {
    TextKeys keys(state.range(0));
    RValue value;
    RValue_SetReal(&value, 1.0);
    for (auto _ : state) {
        // Made and destroyed within the iteration, so the time covers teardown as well as
        // insertion; the peer below does the same.
        CDS_Map map;
        // The keys are distinct, so each Add brings a new key and none repeats an earlier one.
        for (const RValue& k : keys.keys) map.Add(&k, &value);
        benchmark::DoNotOptimize(map.Size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DsMap_InsertText)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_Unordered_InsertText(benchmark::State& state) {
    std::vector<std::string> texts = Texts(state.range(0));
    for (auto _ : state) {
        std::unordered_map<std::string, double> map;
        // Each entry gets its own std::string copy of the key, which is part of the peer's time.
        for (const std::string& t : texts) map.emplace(t, 1.0);
        benchmark::DoNotOptimize(map.size());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Unordered_InsertText)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_DsMap_FindText(benchmark::State& state) {
    TextKeys keys(state.range(0));
    RValue value;
    RValue_SetReal(&value, 1.0);
    CDS_Map map;
    for (const RValue& k : keys.keys) map.Add(&k, &value);
    // Looks up the same keys that were inserted, in the same order, so no miss is timed.
    for (auto _ : state)
        for (const RValue& k : keys.keys) benchmark::DoNotOptimize(map.Find(&k));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DsMap_FindText)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_Unordered_FindText(benchmark::State& state) {
    std::vector<std::string> texts = Texts(state.range(0));
    std::unordered_map<std::string, double> map;
    for (const std::string& t : texts) map.emplace(t, 1.0);
    for (auto _ : state)
        for (const std::string& t : texts) benchmark::DoNotOptimize(map.find(t));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Unordered_FindText)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_DsMap_FindReal(benchmark::State& state) {
    std::vector<RValue> keys(size_t(state.range(0)));
    // Halves are exact in binary, so the keys 0, 0.5, 1, 1.5 and so on stay distinct, and every
    // second one is a whole number.
    for (size_t i = 0; i < keys.size(); ++i) RValue_SetReal(&keys[i], double(i) * 0.5);
    CDS_Map map;
    for (const RValue& k : keys) map.Add(&k, &k);
    for (auto _ : state)
        for (const RValue& k : keys) benchmark::DoNotOptimize(map.Find(&k));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DsMap_FindReal)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_DsMap_Iterate(benchmark::State& state) {
    TextKeys keys(state.range(0));
    RValue value;
    RValue_SetReal(&value, 1.0);
    CDS_Map map;
    for (const RValue& k : keys.keys) map.Add(&k, &value);
    for (auto _ : state) {
        double sum = 0;
        // Reads val without checking the kind, which works because all values stored above are
        // reals. With 1000 entries of 1.0 the sum is 1000.
        map.table->ForEach([&sum](CDS_Map::Table::Node& n) { sum += n.value->value.val; });
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DsMap_Iterate)->Arg(1000)->Arg(10000)->Arg(100000);

void BM_Unordered_Iterate(benchmark::State& state) {
    std::vector<std::string> texts = Texts(state.range(0));
    std::unordered_map<std::string, double> map;
    for (const std::string& t : texts) map.emplace(t, 1.0);
    for (auto _ : state) {
        double sum = 0;
        for (const auto& [k, v] : map) sum += v;
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_Unordered_Iterate)->Arg(1000)->Arg(10000)->Arg(100000);

constexpr int32_t kListElements = 1000000;

// A list of 1M reals, made once.
const CDS_List& RealList() {
    // A function-local static is built on the first call and then reused; the list is not deleted
    // and lives until the process ends.
    static const CDS_List* list = [] {
        CDS_List* made = new CDS_List();
        RValue v;
        for (int32_t i = 0; i < kListElements; ++i) {
            // Quarters are exact in binary too: the values run from 0 to 249999.75.
            RValue_SetReal(&v, i * 0.25);
            made->Add(&v);
        }
        return made;
    }();
    return *list;
}

// The list's write text (ds_list_write's).
std::string ListText() {
    char* text = RealList().Write();
    // Copied so that the buffer from Write can be freed here and the caller gets a string that
    // manages its own memory.
    std::string out = text;
    QX_FREE(text);
    return out;
}

void BM_SaveString_WriteList(benchmark::State& state) {
    // Fetched before the loop, so building the list on first use is not timed.
    const CDS_List& list = RealList();
    int64_t bytes = 0;
    for (auto _ : state) {
        char* text = list.Write();
        bytes += int64_t(std::strlen(text));
        benchmark::DoNotOptimize(text);
        QX_FREE(text);
    }
    state.SetBytesProcessed(bytes);
}
BENCHMARK(BM_SaveString_WriteList)->Unit(benchmark::kMillisecond);

void BM_SaveString_ReadList(benchmark::State& state) {
    const std::string text = ListText();
    RValue v;
    RValue_SetUndefined(&v);
    for (auto _ : state) {
        // The stream is set up, filled and freed in each iteration, so decoding the hex text is
        // timed together with reading the values.
        Stream s;
        Stream_Init(&s, 0);
        Stream_FromHex(&s, text.c_str());
        // This integer stands before the count and is read just to get past it, so the two reads
        // must keep their order.
        Stream_ReadInt32(&s);
        const int32_t count = Stream_ReadInt32(&s);
        // The values go one after another into v and are not kept, so no list is built here.
        for (int32_t i = 0; i < count; ++i) DS_ValueRead(&s, &v, DS_FORM_GEN3);
        Stream_Free(&s);
    }
    state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}
BENCHMARK(BM_SaveString_ReadList)->Unit(benchmark::kMillisecond);

void BM_SaveString_MemcpyPeer(benchmark::State& state) {
    const std::string text = ListText();
    std::vector<char> copy(text.size());
    for (auto _ : state) {
        std::memcpy(copy.data(), text.data(), text.size());
        benchmark::DoNotOptimize(copy.data());
        // Makes the compiler assume that memory is read at this point, so the copy cannot be
        // dropped as unused.
        benchmark::ClobberMemory();
    }
    // Counts characters of hex text, as the write and read benchmarks do, so the three rates
    // compare directly.
    state.SetBytesProcessed(state.iterations() * int64_t(text.size()));
}
BENCHMARK(BM_SaveString_MemcpyPeer)->Unit(benchmark::kMillisecond);

} // namespace
