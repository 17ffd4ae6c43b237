/*
 * Diverts the batch's flushes into Keep, which logs each draw and copies its vertices into the
 * list for its layout. The lists are shared statics, so one KeepBatchVertices at a time should
 * live.
 */
#include "support/BatchVertices.h"

#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"

namespace {

void Keep(int32_t type, int32_t count, int32_t first, const void* data, int32_t layout) {
    KeptBatchDraws().push_back({type, count, layout});
    if (layout == 16) {
        // first counts vertices, not bytes: with 16-byte vertices, first 6 starts at byte 96.
        const BatchVertex16* v = static_cast<const BatchVertex16*>(data) + first;
        KeptBatchVertices16().insert(KeptBatchVertices16().end(), v, v + count);
    }
    if (layout != 24) return;
    const BatchVertex* v = static_cast<const BatchVertex*>(data) + first;
    KeptBatchVertices().insert(KeptBatchVertices().end(), v, v + count);
}

} // namespace

std::vector<BatchVertex>& KeptBatchVertices() {
    static std::vector<BatchVertex> vertices;
    return vertices;
}

std::vector<BatchVertex16>& KeptBatchVertices16() {
    static std::vector<BatchVertex16> vertices;
    return vertices;
}

std::vector<BatchDraw>& KeptBatchDraws() {
    static std::vector<BatchDraw> draws;
    return draws;
}

KeepBatchVertices::KeepBatchVertices() {
    KeptBatchVertices().clear();
    KeptBatchVertices16().clear();
    KeptBatchDraws().clear();
    g_BatchCalls = BatchCalls{Keep};
}

KeepBatchVertices::~KeepBatchVertices() {
    // Flushed while Keep is still installed, so that leftover vertices do not go to the restored
    // calls.
    Graphics::FlushBatch();
    Batch_ResetCalls();
    KeptBatchVertices().clear();
    KeptBatchVertices16().clear();
    KeptBatchDraws().clear();
}
