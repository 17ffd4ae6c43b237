// Sample formats: their channel counts and sample sizes, and the lookup by the two.
#include <unordered_map>

#include "QxAL/src/QxOpenAL/QxOpenAL.h"

namespace QxOpenAL {

namespace {

// Maps sample formats to channel counts and sample sizes through a linear scan of one table, and
// maps the pair back to a format through a separate hash table. A format not in the first table
// gives 0 for both values; a pair not in the second gives -1. StreamChunk relies on the second
// direction to turn a decoded stream's channels and sample size into the format stored with its
// data.
struct FormatRow {
    int format;
    int channels;
    int bytes;
};

constexpr FormatRow kFormats[] = {
    {AL_FORMAT_MONO8, 1, 1},           {AL_FORMAT_MONO16, 1, 2},
    {AL_FORMAT_STEREO8, 2, 1},         {AL_FORMAT_STEREO16, 2, 2},
    {AL_FORMAT_MONO_FLOAT32, 1, 4},    {AL_FORMAT_STEREO_FLOAT32, 2, 4},
    {AL_FORMAT_MONO_DOUBLE_EXT, 1, 8}, {AL_FORMAT_STEREO_DOUBLE_EXT, 2, 8},
    {AL_FORMAT_QUAD8_LOKI, 4, 1},      {AL_FORMAT_QUAD16_LOKI, 4, 2},
    {AL_FORMAT_QUAD8, 4, 1},           {AL_FORMAT_QUAD16, 4, 2},
    {AL_FORMAT_QUAD32, 4, 4},          {AL_FORMAT_51CHN8, 6, 1},
    {AL_FORMAT_51CHN16, 6, 2},         {AL_FORMAT_51CHN32, 6, 4},
    {AL_FORMAT_61CHN8, 7, 1},          {AL_FORMAT_61CHN16, 7, 2},
    {AL_FORMAT_61CHN32, 7, 4},         {AL_FORMAT_71CHN8, 8, 1},
    {AL_FORMAT_71CHN16, 8, 2},         {AL_FORMAT_71CHN32, 8, 4},
};

const FormatRow* FindRow(int format) {
    for (const FormatRow& row : kFormats) {
        if (row.format == format) return &row;
    }
    return nullptr;
}

struct ChannelsAndBytes {
    int channels;
    int bytes;
    // The hash map needs this to tell apart pairs that share a bucket: (4, 4) and (2, 2) both hash
    // to 0.
    bool operator==(const ChannelsAndBytes&) const = default;
};

// Pairs hash by channels XOR bytes, so (2, 2) and (1, 1) share a bucket: matching is exact.
struct PairHash {
    size_t operator()(const ChannelsAndBytes& key) const {
        return static_cast<size_t>(key.channels ^ key.bytes);
    }
};

// The lookup keeps its own rows: the two four-channel 8- and 16-bit formats of the table have an older
// twin, and the lookup gives the plain QUAD ones.
const std::unordered_map<ChannelsAndBytes, int, PairHash>& LookupTable() {
    // Built once, on the first call, and only read afterwards. Eight-byte samples have entries for
    // mono and stereo alone, so (4, 8) is not found.
    static const std::unordered_map<ChannelsAndBytes, int, PairHash> table = {
        {{1, 1}, AL_FORMAT_MONO8},          {{1, 2}, AL_FORMAT_MONO16},
        {{1, 4}, AL_FORMAT_MONO_FLOAT32},   {{1, 8}, AL_FORMAT_MONO_DOUBLE_EXT},
        {{2, 1}, AL_FORMAT_STEREO8},        {{2, 2}, AL_FORMAT_STEREO16},
        {{2, 4}, AL_FORMAT_STEREO_FLOAT32}, {{2, 8}, AL_FORMAT_STEREO_DOUBLE_EXT},
        {{4, 1}, AL_FORMAT_QUAD8},          {{4, 2}, AL_FORMAT_QUAD16},
        {{4, 4}, AL_FORMAT_QUAD32},         {{6, 1}, AL_FORMAT_51CHN8},
        {{6, 2}, AL_FORMAT_51CHN16},        {{6, 4}, AL_FORMAT_51CHN32},
        {{7, 1}, AL_FORMAT_61CHN8},         {{7, 2}, AL_FORMAT_61CHN16},
        {{7, 4}, AL_FORMAT_61CHN32},        {{8, 1}, AL_FORMAT_71CHN8},
        {{8, 2}, AL_FORMAT_71CHN16},        {{8, 4}, AL_FORMAT_71CHN32},
    };
    return table;
}

} // namespace

int FormatChannels(int format) {
    const FormatRow* row = FindRow(format);
    return row != nullptr ? row->channels : 0;
}

// The size is that of one channel's sample, so a frame takes FormatChannels times this: 2 * 2 = 4
// bytes for AL_FORMAT_STEREO16.
int FormatBytes(int format) {
    const FormatRow* row = FindRow(format);
    return row != nullptr ? row->bytes : 0;
}

int LookupFormat(int channels, int bytes) {
    const auto& table = LookupTable();
    auto found = table.find({channels, bytes});
    return found != table.end() ? found->second : -1;
}

} // namespace QxOpenAL

void StreamChunk::Init(uint8_t* data, uint32_t capacity, int bufferId) {
    // The chunk only stores the pointer here; whatever block it held before is not freed. The
    // format stays at -1 until SetFormat finds one.
    m_data = data;
    m_capacity = capacity;
    m_used = 0;
    m_positions.clear();
    m_bufferId = bufferId;
    m_frequency = 0;
    m_format = -1;
}

void StreamChunk::Reset() {
    // Empties the chunk for refilling: the memory, capacity, buffer id, frequency and format all
    // stay.
    m_used = 0;
    m_positions.clear();
}

void StreamChunk::SetFormat(int frequency, int channels, int bytes) {
    // The frequency is kept even when the lookup fails and the format becomes -1.
    m_frequency = frequency;
    m_format = QxOpenAL::LookupFormat(channels, bytes);
    if (m_format == -1) QxAL_Log(QxALLog_Error, "Error: Failed to set buffer format\n");
}
