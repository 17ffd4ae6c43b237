// A 100 MB download from a loopback server through the runner's HTTP engine and the per-step pump,
// beside a plain libcurl easy transfer of the same body into a std::vector from the same server, in
// the same run: the engine should stay within 1.5 times the plain transfer. Bytes per second of body.
#include <benchmark/benchmark.h>

#include <curl/curl.h>

#include <cstdint>
#include <string>
#include <vector>

#include "Files/IO/AsyncRequest.h"
#include "Files/IO/Linux/Http.h"
#include "support/LoopbackHttpServer.h"

namespace {

constexpr size_t kBodySize = 100u * 1024u * 1024u;

LoopbackHttpServer& Server() {
    static LoopbackHttpServer* server = [] {
        auto* s = new LoopbackHttpServer();
        HttpReply reply;
        reply.body.assign(kBodySize, 'b');
        for (size_t i = 0; i < kBodySize; i += 4096) reply.body[i] = char(i >> 12);
        s->Serve("/big", std::move(reply));
        return s;
    }();
    return *server;
}

size_t g_received = 0;

int32_t NoteReceived(HTTP_REQ_CONTEXT* request, void*, int32_t* map) {
    g_received = size_t(request->received);
    *map = -1;
    return -1;
}

void BM_Http_EnginePump(benchmark::State& state) {
    const std::string url = Server().Url("/big");
    for (auto _ : state) {
        g_received = 0;
        const int32_t id = Http_Get(url.c_str(), &NoteReceived, nullptr, nullptr, 5000);
        (void)id;
        while (g_received == 0) Http_ProcessCompleted();
        if (g_received != kBodySize) state.SkipWithError("the body did not arrive whole");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBodySize));
}
BENCHMARK(BM_Http_EnginePump)->Unit(benchmark::kMillisecond)->UseRealTime();

size_t AppendToVector(char* bytes, size_t size, size_t count, void* user) {
    auto* out = static_cast<std::vector<char>*>(user);
    out->insert(out->end(), bytes, bytes + size * count);
    return size * count;
}

void BM_Http_PlainLibcurl(benchmark::State& state) {
    const std::string url = Server().Url("/big");
    for (auto _ : state) {
        std::vector<char> body;
        CURL* easy = curl_easy_init();
        curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &AppendToVector);
        curl_easy_setopt(easy, CURLOPT_WRITEDATA, static_cast<void*>(&body));
        curl_easy_perform(easy);
        curl_easy_cleanup(easy);
        if (body.size() != kBodySize) state.SkipWithError("the body did not arrive whole");
        benchmark::DoNotOptimize(body.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kBodySize));
}
BENCHMARK(BM_Http_PlainLibcurl)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
