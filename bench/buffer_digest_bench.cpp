// Whole-buffer transforms over 100 MB beside the libraries a user would compare them with, each pair
// timed in the same iteration: CRC32 beside zlib's crc32, MD5 and SHA-1 beside libcrypto, base64
// encoding beside libcrypto's EVP_EncodeBlock, and Compress beside zlib's compress2. Each benchmark
// reports both throughputs in MB/s and ours / peer as "ratio" (above 1: ours is slower).
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <zlib.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "Files/Buffer/Buffer.h"
#include "Files/Code/IBuffer.h"
#include "Platform/MemoryManager.h"

namespace {

constexpr int32_t kBytes = 100 * 1000 * 1000;

// A fixed buffer of kBytes, all used: runs of repeated bytes between random ones, so that the
// compressors have work of both kinds.
IBuffer& Data() {
    static std::unique_ptr<IBuffer> buffer = [] {
        std::unique_ptr<IBuffer> b(Buffer_New(kBytes, BUFFER_FIXED, 1));
        std::mt19937 random(11);
        for (int32_t i = 0; i < kBytes; ++i) b->m_pData[i] = uint8_t(i % 64 < 16 ? random() : i / 64);
        b->m_usedSize = kBytes;
        return b;
    }();
    return *buffer;
}

double Seconds(const std::function<void()>& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Times ours and the peer once per iteration and reports their MB/s and ratio.
void Pair(benchmark::State& state, const std::function<void()>& ours, const std::function<void()>& peer) {
    Data();
    double oursTime = 0;
    double peerTime = 0;
    for (auto _ : state) {
        oursTime += Seconds(ours);
        peerTime += Seconds(peer);
    }
    const double megabytes = double(kBytes) / 1e6 * double(state.iterations());
    state.counters["ours_MB/s"] = megabytes / oursTime;
    state.counters["peer_MB/s"] = megabytes / peerTime;
    state.counters["ratio"] = oursTime / peerTime;
}

RValue Out() {
    RValue v;
    RValue_SetUndefined(&v);
    return v;
}

void Digest(const EVP_MD* md) {
    uint8_t out[EVP_MAX_MD_SIZE];
    unsigned n = 0;
    EVP_Digest(Data().m_pData, size_t(kBytes), out, &n, md, nullptr);
    benchmark::DoNotOptimize(out);
}

void BM_CRC32_VsZlib(benchmark::State& state) {
    Pair(
        state,
        [] {
            RValue out = Out();
            Data().CRC32(&out, 0, -1);
            benchmark::DoNotOptimize(out.val);
        },
        [] { benchmark::DoNotOptimize(crc32(0, Data().m_pData, uInt(kBytes))); });
}
BENCHMARK(BM_CRC32_VsZlib)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_MD5_VsLibcrypto(benchmark::State& state) {
    Pair(
        state,
        [] {
            RValue out = Out();
            Data().MD5(&out, 0, -1);
            RValue_Free(&out);
        },
        [] { Digest(EVP_md5()); });
}
BENCHMARK(BM_MD5_VsLibcrypto)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SHA1_VsLibcrypto(benchmark::State& state) {
    Pair(
        state,
        [] {
            RValue out = Out();
            Data().SHA1(&out, 0, -1);
            RValue_Free(&out);
        },
        [] { Digest(EVP_sha1()); });
}
BENCHMARK(BM_SHA1_VsLibcrypto)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Base64Encode_VsLibcrypto(benchmark::State& state) {
    static std::vector<uint8_t> text(size_t(kBytes) / 3 * 4 + 8);
    Pair(
        state,
        [] {
            RValue out = Out();
            Data().Base64Encode(&out, 0, -1);
            RValue_Free(&out);
        },
        [] { benchmark::DoNotOptimize(EVP_EncodeBlock(text.data(), Data().m_pData, kBytes)); });
}
BENCHMARK(BM_Base64Encode_VsLibcrypto)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_Compress_VsCompress2(benchmark::State& state) {
    static std::vector<uint8_t> packed(compressBound(uLong(kBytes)));
    Pair(
        state,
        [] {
            int32_t length = 0;
            uint8_t* block = Data().Compress(0, -1, &length);
            benchmark::DoNotOptimize(length);
            QX_FREE(block);
        },
        [] {
            uLongf length = uLongf(packed.size());
            benchmark::DoNotOptimize(compress2(packed.data(), &length, Data().m_pData, uLong(kBytes),
                                               Z_DEFAULT_COMPRESSION));
        });
}
BENCHMARK(BM_Compress_VsCompress2)->Unit(benchmark::kMillisecond)->Iterations(1);

} // namespace
