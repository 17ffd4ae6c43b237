// Reading the "SPRT" chunk: a list of record offsets (0: an empty slot), each record a fixed head
// (name, size, box, flags, origin) and then either the legacy layout (frames and masks) or a
// versioned one (kind, playback, sequence and nine-slice offsets, then a part per kind). Every count
// and offset is checked against the image before anything is kept.
#include <algorithm>
#include <cstring>

#include "Files/Sprite/SkeletonSprite.h"
#include "Files/Code/GameDataReader.h"
#include "Files/Code/GameImage.h"
#include "Files/Sprite/Sprite_Internal.h"
#include "Files/Sprite/Sprite_Main.h"
#include "Files/Sprite/Sprite_NineSlice.h"
#include "Files/Sprite/Vector_Data.h"
#include "Platform/MemoryManager.h"

namespace {

// Bytes of a texture-page entry.
constexpr uint64_t kPageEntryBytes = 22;

// A float known to hold an int32 value read from the file, back to int32; values outside the range
// (never from a valid file) saturate.
int32_t ToInt32(float v) {
    if (!(v == v)) return 0;
    if (v >= 2147483520.0f) return INT32_MAX;
    if (v <= -2147483648.0f) return INT32_MIN;
    return int32_t(v);
}

class RecordReader {
public:
    RecordReader(const GameDataReader& r, uint32_t record) : m_r(r), m_record(record) {}

    bool Fail(const char* what, uint64_t offset) const {
        GameData_SetError("Error on load\nSPRT record at %u: %s at %llu lies outside the game data\n",
                          m_record, what, static_cast<unsigned long long>(offset));
        return false;
    }
    // The vector block from pos to the end of the image, read with the record's origin.
    bool Vector(CSprite* s, uint64_t pos, bool swf) const {
        VectorInput in;
        in.base = m_r.base;
        in.size = m_r.size;
        in.start = pos;
        std::string error;
        const float xo = float(s->m_xOrigin), yo = float(s->m_yOrigin);
        if (swf ? s->LoadSWF(in, xo, yo, &error) : s->LoadSVG(in, xo, yo, &error)) return true;
        GameData_SetError("Error on load\nSPRT record at %u: the vector data: %s\n", m_record, error.c_str());
        return false;
    }
    bool U32(uint64_t offset, uint32_t* out, const char* what) const {
        return m_r.U32(offset, out) || Fail(what, offset);
    }

    // A frame list at pos: u32 count N, N offsets of texture-page entries (0: no image). Sets the
    // frames and the frame count; *end is the first byte after the list.
    bool Frames(CSprite* s, uint64_t pos, uint64_t* end) const {
        uint32_t n = 0;
        if (!U32(pos, &n, "the frame list")) return false;
        if (n > INT32_MAX || !m_r.Contains(pos + 4, uint64_t(n) * 4)) return Fail("the frame list", pos);
        s->m_ppFrames = n > 0 ? static_cast<uint8_t**>(QX_CALLOC(uint64_t(n) * sizeof(uint8_t*))) : nullptr;
        // The array is the sprite's; the entries it points to stay the file image's.
        s->m_ownsFrameArray = n > 0;
        for (uint32_t i = 0; i < n; ++i) {
            uint32_t entry = 0;
            m_r.U32(pos + 4 + 4 * uint64_t(i), &entry);
            if (entry == 0) continue;
            if (!m_r.Contains(entry, kPageEntryBytes)) return Fail("a frame's texture-page entry", entry);
            s->m_ppFrames[i] = const_cast<uint8_t*>(m_r.base) + entry;
        }
        s->m_frameCount = int32_t(n);
        *end = pos + 4 + 4 * uint64_t(n);
        return true;
    }

    // The mask list at pos: u32 count M, then M masks of the record's box laid out back to back.
    bool Masks(CSprite* s, uint64_t pos) const {
        uint32_t m = 0;
        if (!U32(pos, &m, "the mask list")) return false;
        const int64_t width = int64_t(s->m_bboxRight) - int64_t(s->m_bboxLeft) + 1;
        const int64_t rows = int64_t(s->m_bboxBottom) - int64_t(s->m_bboxTop) + 1;
        const uint64_t maskBytes = width > 0 && rows > 0 ? uint64_t((width + 7) / 8) * uint64_t(rows) : 0;
        const uint64_t room = m_r.size - std::min<uint64_t>(m_r.size, pos + 4);
        if (maskBytes != 0 && uint64_t(m) > room / maskBytes) return Fail("the mask list", pos);
        s->m_storedMaskCount = int32_t(std::min<uint32_t>(m, INT32_MAX));
        s->m_pStoredMasks = m > 0 ? m_r.base + pos + 4 : nullptr;
        s->m_storedMaskBox = {s->m_bboxLeft, s->m_bboxTop, s->m_bboxRight, s->m_bboxBottom};
        s->m_maskPerFrame = int64_t(m) == int64_t(s->m_frameCount);
        return true;
    }

private:
    const GameDataReader& m_r;
    uint32_t m_record;
};

} // namespace

bool CSprite::LoadFromRecord(const GameDataReader& r, uint32_t record, uint64_t chunkEnd, const char* name) {
    Clear();
    const RecordReader rr(r, record);
    if (!r.Contains(record, 60)) return rr.Fail("the record", record);
    const uint64_t at = record;
    int32_t w[15];
    for (int i = 0; i < 15; ++i) r.I32(at + 4 * uint64_t(i), &w[i]);
    m_width = w[1];
    m_height = w[2];
    m_bboxLeft = float(w[3]);
    m_bboxRight = float(w[4]);
    m_bboxBottom = float(w[5]);
    m_bboxTop = float(w[6]);
    m_transparent = w[7] != 0;
    m_smooth = w[8] != 0;
    m_preload = w[9] != 0;
    m_bboxMode = w[10];
    m_maskKind = w[11];
    m_xOrigin = w[12];
    m_yOrigin = w[13];
    m_fromGameData = true;
    bool ok = true;
    uint32_t sequenceOffset = 0, nineSliceOffset = 0;
    if (w[14] != -1) {
        // Legacy: a bitmap sprite with no sequence and no nine-slice settings.
        uint64_t end = 0;
        if (w[14] != 0) {
            // The count is word 56 itself, the offsets follow it: read it as a list at 56.
            ok = rr.Frames(this, at + 56, &end);
        } else {
            ok = rr.Frames(this, at + 60, &end);
        }
        ok = ok && rr.Masks(this, end);
        if (ok) ComputeRadius();
    } else {
        uint32_t head[4] = {};
        for (int i = 0; i < 4 && ok; ++i) ok = rr.U32(at + 60 + 4 * uint64_t(i), &head[i], "the record");
        if (!ok) {
            Clear();
            return false;
        }
        const int32_t version = int32_t(head[0]);
        m_kind = int32_t(head[1]);
        memcpy(&m_playbackSpeed, &head[2], 4);
        m_playbackSpeedType = int32_t(head[3]);
        uint64_t pos = at + 76;
        if (version >= 2) {
            ok = rr.U32(at + 76, &sequenceOffset, "the record");
            pos = at + 80;
        }
        if (ok && version >= 3) {
            ok = rr.U32(at + 80, &nineSliceOffset, "the record");
            pos = at + 84;
        }
        uint64_t end = 0;
        uint32_t word = 0;
        if (!ok) {
        } else if (m_kind == SPRITE_KIND_BITMAP) {
            ok = rr.Frames(this, pos, &end) && rr.Masks(this, end);
            if (ok) ComputeRadius();
        } else if (m_kind == SPRITE_KIND_VECTOR) {
            ok = rr.U32(pos, &word, "the vector data version");
            end = pos + 4;
            if (ok && word >= 8) ok = rr.Frames(this, pos + 4, &end);
            ok = ok && rr.Vector(this, end, true);
        } else if (m_kind == SPRITE_KIND_SKELETON) {
            ok = rr.Frames(this, pos, &end);
            if (ok) {
                const char* saved = m_pName;
                m_pName = name;
                ok = SkeletonSprite_LoadFromGameData(this, r, end, chunkEnd, record);
                m_pName = saved;
            }
            m_frameCount = SPRITE_SKELETON_FRAMES;
        } else if (m_kind == SPRITE_KIND_VECTOR_SHAPE) {
            ok = rr.U32(pos, &word, "the vector shape word");
            end = pos + 4;
            if (ok && word >= 1) ok = rr.Frames(this, pos + 4, &end);
            ok = ok && rr.Vector(this, end, false);
        } else {
            // An unknown kind has no frames.
            m_frameCount = 0;
        }
    }
    if (ok && sequenceOffset != 0) {
        // A word that is skipped, then the sequence record (skipped too by a runner without sequences).
        const SpriteSequenceCalls& calls = g_SpriteSequenceCalls;
        CSequence* sequence = nullptr;
        if (r.Contains(sequenceOffset, 4) && calls.read != nullptr)
            sequence = calls.read(r, uint64_t(sequenceOffset) + 4);
        if (!r.Contains(sequenceOffset, 4) || (calls.read != nullptr && sequence == nullptr)) {
            ok = rr.Fail("the sequence", sequenceOffset);
        } else if (sequence != nullptr) {
            m_pSequence = sequence;
            if (calls.info != nullptr) {
                SpriteSequenceInfo info{};
                calls.info(sequence, &info);
                m_xOrigin = ToInt32(info.xOrigin);
                m_yOrigin = ToInt32(info.yOrigin);
            }
        }
    }
    if (ok && nineSliceOffset != 0) {
        CNineSliceData* settings = NineSlice_ReadBlock(r, nineSliceOffset);
        if (settings == nullptr) {
            ok = rr.Fail("the nine-slice settings", nineSliceOffset);
        } else {
            SetNineSlice(settings);
        }
    }
    if (!ok) Clear();
    return ok;
}

bool SPRT_Load(uint32_t dataOffset, uint32_t dataSize) {
    const GameDataReader r = GameData_Reader();
    uint32_t count = 0;
    if (!r.List(dataOffset, dataSize, &count) || count > INT32_MAX) {
        GameData_SetError("Error on load\nSPRT chunk at %u: its list of records lies outside the chunk\n",
                          dataOffset);
        return false;
    }
    if (g_Sprites.count != 0) Sprite_ResetTable();
    Sprite_GrowTable(int32_t(count));
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t record = 0;
        r.U32(uint64_t(dataOffset) + 4 + 4 * uint64_t(i), &record);
        if (record == 0) continue;
        uint32_t nameOffset = 0;
        const char* name = "";
        if (!r.U32(record, &nameOffset)) {
            GameData_SetError("Error on load\nSPRT chunk at %u: record %u at %u lies outside the game data\n",
                              dataOffset, i, record);
            return false;
        }
        if (nameOffset != 0) {
            name = r.String(nameOffset);
            if (name == nullptr) {
                GameData_SetError(
                    "Error on load\nSPRT record at %u: its name at %u lies outside the game data\n", record,
                    nameOffset);
                return false;
            }
        }
        auto* sprite = new CSprite();
        if (!sprite->LoadFromRecord(r, record, uint64_t(dataOffset) + dataSize, name)) {
            delete sprite;
            return false;
        }
        Sprite_Store(int32_t(i), sprite, name);
    }
    return true;
}
