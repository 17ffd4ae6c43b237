/*
 * Takes an archive through reading, adding an entry and closing, with a consistency-checked open
 * before the plain one. Entries that cannot be opened are skipped, so a damaged archive still has
 * its other entries read. The archives work on table buffers, which are freed only after the last
 * archive is closed or discarded.
 */
#include "fuzz/ZipFuzzInput.h"

#include <cstring>

#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/IBuffer.h"
#include "Files/Support/Zip.h"
#include "Platform/MemoryManager.h"

namespace {

// Checked before each read, so a total can pass 4 MiB by less than one 8192-byte piece. It keeps a
// small entry that inflates enormously from using up the run.
constexpr uint64_t kEntryLimit = 4u << 20;

// Reads the entry to its end or its first error, at most kEntryLimit bytes.
void Drain(ZipArchive* za, int64_t index, int32_t flags) {
    ZipFile* zf = Zip_FOpenIndex(za, index, flags);
    if (zf == nullptr) return;
    static uint8_t piece[8192];
    uint64_t total = 0;
    int64_t n = 0;
    while (total < kEntryLimit && (n = ZipFile_Read(zf, piece, sizeof piece)) > 0) total += uint64_t(n);
    ZipFile_Close(zf);
}

void ReadEverything(ZipArchive* za) {
    const int64_t count = Zip_GetEntryCount(za);
    for (int64_t i = 0; i < count; ++i) {
        ZipStat st;
        (void)Zip_StatIndex(za, i, 0, &st);
        (void)Zip_GetName(za, i, ZIP_FL_UNCHANGED);
        Drain(za, i, 0);
        Drain(za, i, ZIP_FL_COMPRESSED);
    }
}

} // namespace

ZipFuzzResult ZipFuzz_OneInput(const uint8_t* data, size_t size) {
    ZipFuzzResult result;
    // This comes before the size is narrowed to int32_t for the buffer table.
    if (size > size_t(kBufferMaxSize)) return result;
    // The extra byte keeps the request above zero for an empty input.
    auto* copy = static_cast<uint8_t*>(QX_MALLOC(size + 1));
    if (size > 0) std::memcpy(copy, data, size);
    const int32_t source = Buffer_CreateFromMemory(copy, int32_t(size), true, BUFFER_GROW, 1);
    const int32_t output = Buffer_Create(0, BUFFER_GROW, 1);
    IBuffer* in = Buffer_Get(source);
    IBuffer* out = Buffer_Get(output);
    if (ZipArchive* checked = Zip_OpenBuffer(in, ZIP_CHECKCONS, nullptr, nullptr)) {
        ReadEverything(checked);
        Zip_Discard(checked);
    }
    int32_t error = 0;
    ZipArchive* za = Zip_OpenBuffer(in, 0, &error, out);
    if (za != nullptr) {
        result.opened = true;
        result.entries = Zip_GetEntryCount(za);
        ReadEverything(za);
        ZipSource* added = ZipSource_Buffer(za, "added by the fuzz target", 24, false);
        // A source that was added belongs to the archive; only when adding fails is it still ours
        // to free.
        if (Zip_Add(za, "fuzz-added.txt", added) < 0) ZipSource_Free(added);
        if (Zip_Close(za) == 0) {
            // What the writer made must read back whole and consistent.
            ZipArchive* again = Zip_OpenBuffer(in, ZIP_CHECKCONS, nullptr, nullptr);
            if (again != nullptr) {
                result.rewritten = Zip_GetEntryCount(again) >= 1;
                ReadEverything(again);
                Zip_Discard(again);
            }
        } else {
            // A failed close leaves the archive open, so it has to be discarded here.
            Zip_Discard(za);
        }
    }
    Buffer_Free(source);
    Buffer_Free(output);
    return result;
}
