// Unpacking a 100 MB archive of 1,000 files (zip_unzip's worker, Command_Unzip) beside its peer in the
// same run: a plain loop that reads each entry's raw deflate data, inflates it with zlib in 8 KiB
// pieces and writes it to a file of its own, as a minimal unzip would. Both report MB/s of unpacked
// data; the first should stay within 1.5x of the second. Each also reports the peak resident size
// the process reached ("peak_rss_mb"; the archive is written by a child process): extraction streams
// every entry, so the peak stays far below the size of the entries.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/resource.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "Files/IO/LoadSave.h"
#include "Files/Run/Run_Unzip.h"
#include "Files/Support/Zip.h"
#include "Platform/MemoryManager.h"
#include "support/BenchMain.h"

namespace {

constexpr int kFiles = 1000;
constexpr size_t kFileSize = 100 * 1000;

struct RawEntry {
    uint64_t offset; // of the compressed data
    uint32_t compSize;
    uint32_t size;
};

std::string g_root;
std::string g_zip;
std::vector<RawEntry> g_entries;

// Text-like bytes that deflate to about a third, so inflating is real work.
std::string FileBytes(int index) {
    std::string s;
    s.reserve(kFileSize);
    uint32_t x = 2463534242u + uint32_t(index);
    while (s.size() < kFileSize) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        s += char('a' + x % 26);
        if (x % 7 == 0) s += ' ';
    }
    s.resize(kFileSize);
    return s;
}

int RemoveOne(const char* path, const struct stat*, int, FTW*) {
    return remove(path);
}

// The archive and everything unpacked go with the program.
void RemoveRoot() {
    if (!g_root.empty()) nftw(g_root.c_str(), &RemoveOne, 16, FTW_DEPTH | FTW_PHYS);
}

void MakeArchive() {
    char pattern[] = "/tmp/qxzipbench.XXXXXX";
    if (mkdtemp(pattern) == nullptr) std::abort();
    g_root = pattern;
    std::atexit(&RemoveRoot);
    g_zip = g_root + "/big.zip";
    g_SandboxDisabled = true; // the bench's paths are real paths
    // The archive is written by a child process, so that the memory its sources take does not count
    // in this process's peak.
    const pid_t child = fork();
    if (child == 0) {
        ZipArchive* za = Zip_Open(g_zip.c_str(), ZIP_CREATE, nullptr);
        for (int i = 0; i < kFiles; ++i) {
            const std::string data = FileBytes(i);
            auto* copy = static_cast<char*>(QX_MALLOC(data.size()));
            std::memcpy(copy, data.data(), data.size());
            const std::string name = "dir" + std::to_string(i % 10) + "/file" + std::to_string(i) + ".txt";
            Zip_Add(za, name.c_str(), ZipSource_Buffer(za, copy, int64_t(data.size()), true));
        }
        _exit(Zip_Close(za) == 0 ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::abort();
    // Where each entry's data lies, for the peer loop.
    ZipArchive* reader = Zip_Open(g_zip.c_str(), 0, nullptr);
    const int fd = open(g_zip.c_str(), O_RDONLY);
    for (const ZipDirEntry& de : reader->cdir->entries) {
        uint8_t local[30];
        if (pread(fd, local, sizeof local, off_t(de.offset)) != ssize_t(sizeof local)) std::abort();
        const uint64_t data = de.offset + 30u + (local[26] | local[27] << 8) + (local[28] | local[29] << 8);
        g_entries.push_back({data, de.compSize, de.uncompSize});
    }
    close(fd);
    Zip_Discard(reader);
}

const BenchSetUp kArchive(&MakeArchive);

double PeakRssMb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

void BM_Unzip(benchmark::State& state) {
    const std::string target = g_root + "/unzipped";
    for (auto _ : state) {
        if (Command_Unzip(g_zip.c_str(), target.c_str(), nullptr, 0, 0) != kFiles) state.SkipWithError("unzip failed");
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFiles * kFileSize));
    state.counters["peak_rss_mb"] = PeakRssMb();
}
BENCHMARK(BM_Unzip)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: zlib's raw inflate over the same entries, each written to its own file.
void BM_PlainRawInflate(benchmark::State& state) {
    const std::string target = g_root + "/plain";
    mkdir(target.c_str(), 0755);
    const int fd = open(g_zip.c_str(), O_RDONLY);
    std::vector<uint8_t> in(8192);
    std::vector<uint8_t> out(8192);
    for (auto _ : state) {
        int index = 0;
        for (const RawEntry& e : g_entries) {
            const std::string path = target + "/" + std::to_string(index++) + ".txt";
            const int outFd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            z_stream zs{};
            inflateInit2(&zs, -MAX_WBITS);
            uint64_t at = e.offset;
            uint64_t left = e.compSize;
            int status = Z_OK;
            while (status != Z_STREAM_END) {
                if (zs.avail_in == 0 && left > 0) {
                    const ssize_t n = pread(fd, in.data(), std::min<uint64_t>(left, in.size()), off_t(at));
                    if (n <= 0) break;
                    at += uint64_t(n);
                    left -= uint64_t(n);
                    zs.next_in = in.data();
                    zs.avail_in = uInt(n);
                }
                zs.next_out = out.data();
                zs.avail_out = uInt(out.size());
                status = inflate(&zs, Z_SYNC_FLUSH);
                if (status != Z_OK && status != Z_STREAM_END) break;
                const size_t produced = out.size() - zs.avail_out;
                if (produced > 0 && write(outFd, out.data(), produced) != ssize_t(produced)) break;
            }
            inflateEnd(&zs);
            close(outFd);
            if (status != Z_STREAM_END) state.SkipWithError("inflate failed");
        }
    }
    close(fd);
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(kFiles * kFileSize));
    state.counters["peak_rss_mb"] = PeakRssMb();
}
BENCHMARK(BM_PlainRawInflate)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
