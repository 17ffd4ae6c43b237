// The pool of temporary surfaces that filters draw through: kept by exact size and reused frame after
// frame, a surface is freed only after two frames without use.
#include "Files/Base/Console.h"
#include "Files/Code/Code_Main.h"
#include "Files/Graphics/Surface.h"
#include "Files/Shader/EffectsManager.h"

namespace {

constexpr int32_t kSurfaceFormatRGBA8 = 6;

} // namespace

// Looks for an idle entry of exactly this size and creates a surface when there is none. The
// caller holds the result until ReleaseTempSurface.
int32_t EffectsManager::AcquireTempSurface(int32_t width, int32_t height) {
    for (int32_t k = 0; k < m_tempSurfaceCount; ++k) {
        TempSurfaceEntry* e = m_pTempSurfaces[k];
        // An entry whose surface no longer exists is passed over here and left for
        // SweepTempSurfaces to drop.
        if (e->inUse || e->width != width || e->height != height || !GR_Surface_Exists(e->surface)) continue;
        e->inUse = true;
        return e->surface;
    }
    if (m_tempSurfaceCount == m_tempSurfaceCapacity) {
        // Capacity runs 1, 2, 4, 8. Only the pointer array moves, so the entries keep their
        // addresses.
        const int32_t capacity = m_tempSurfaceCapacity == 0 ? 1 : m_tempSurfaceCapacity * 2;
        auto** grown =
            static_cast<TempSurfaceEntry**>(QX_MALLOC(sizeof(TempSurfaceEntry*) * size_t(capacity)));
        for (int32_t k = 0; k < m_tempSurfaceCount; ++k) grown[k] = m_pTempSurfaces[k];
        QX_FREE(m_pTempSurfaces);
        m_pTempSurfaces = grown;
        m_tempSurfaceCapacity = capacity;
    }
    auto* e = static_cast<TempSurfaceEntry*>(QX_MALLOC(sizeof(TempSurfaceEntry)));
    *e = {width, height, GR_Surface_Create(width, height, -1, kSurfaceFormatRGBA8), -1, true};
    m_pTempSurfaces[m_tempSurfaceCount++] = e;
    return e->surface;
}

void EffectsManager::ReleaseTempSurface(int32_t surface) {
    for (int32_t k = 0; k < m_tempSurfaceCount; ++k) {
        TempSurfaceEntry* e = m_pTempSurfaces[k];
        if (e->surface != surface) continue;
        if (e->inUse) {
            e->inUse = false;
            // The sweep counts idle frames from this stamp.
            e->releasedAt = m_frameCounter;
        } else {
            g_MainConsole->Output("Trying to release temp surface %d which isn't in use\n", surface);
        }
    }
}

void EffectsManager::SweepTempSurfaces() {
    for (int32_t k = 0; k < m_tempSurfaceCount;) {
        TempSurfaceEntry* e = m_pTempSurfaces[k];
        // Released in frame 10, a surface has age 1 in frame 11 and stays; in frame 12 its age is
        // 2 and it goes. The subtraction is done in 64 bits so that it can't overflow.
        const bool recent = e->inUse || int64_t(m_frameCounter) - e->releasedAt < 2;
        // Being in use doesn't save an entry whose surface is gone.
        if (recent && GR_Surface_Exists(e->surface)) {
            ++k;
            continue;
        }
        if (GR_Surface_Exists(e->surface)) GR_Surface_Free(e->surface, false);
        QX_FREE(e);
        // The last entry takes the place, which is examined again.
        m_pTempSurfaces[k] = m_pTempSurfaces[--m_tempSurfaceCount];
    }
}

// Drops entries still in use as well. The pool is left empty but usable: the next acquire
// allocates the array again from capacity 1.
void EffectsManager::FreeTempSurfaces() {
    for (int32_t k = 0; k < m_tempSurfaceCount; ++k) {
        if (GR_Surface_Exists(m_pTempSurfaces[k]->surface))
            GR_Surface_Free(m_pTempSurfaces[k]->surface, false);
        QX_FREE(m_pTempSurfaces[k]);
    }
    QX_FREE(m_pTempSurfaces);
    m_pTempSurfaces = nullptr;
    m_tempSurfaceCount = 0;
    m_tempSurfaceCapacity = 0;
}
