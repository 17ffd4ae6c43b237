#include "Platform/ImageText.h"

#include <link.h>

#include <cstdint>

namespace {

struct ReadOnlyRanges {
    static constexpr int kMax = 8;
    uintptr_t begin[kMax] = {};
    uintptr_t end[kMax] = {};
    int count = 0;
};

// The first object dl_iterate_phdr reports is the main program; its loaded segments without the
// write flag are its code and constants (the relocated read-only data lies in a writable segment).
int NoteMainProgram(dl_phdr_info* info, size_t, void* data) {
    auto* ranges = static_cast<ReadOnlyRanges*>(data);
    for (ElfW(Half) k = 0; k < info->dlpi_phnum; ++k) {
        const ElfW(Phdr)& segment = info->dlpi_phdr[k];
        if (segment.p_type != PT_LOAD || (segment.p_flags & PF_W) != 0 || segment.p_memsz == 0) continue;
        if (ranges->count == ReadOnlyRanges::kMax) break;
        const uintptr_t begin = uintptr_t(info->dlpi_addr + segment.p_vaddr);
        ranges->begin[ranges->count] = begin;
        ranges->end[ranges->count] = begin + uintptr_t(segment.p_memsz);
        ++ranges->count;
    }
    return 1; // the main program only
}

const ReadOnlyRanges& MainProgramRanges() {
    static const ReadOnlyRanges ranges = [] {
        ReadOnlyRanges found;
        dl_iterate_phdr(NoteMainProgram, &found);
        return found;
    }();
    return ranges;
}

} // namespace

bool Platform_InReadOnlyImage(const void* address) {
    const ReadOnlyRanges& ranges = MainProgramRanges();
    const auto at = reinterpret_cast<uintptr_t>(address);
    for (int k = 0; k < ranges.count; ++k)
        if (at >= ranges.begin[k] && at < ranges.end[k]) return true;
    return false;
}
