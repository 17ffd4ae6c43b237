#include "support/BatchVertices.h"

#include "Files/Graphics_API/CommonOpenGL/GLBatch.h"

namespace {

void Keep(int32_t, int32_t count, int32_t first, const void* data, int32_t layout) {
    if (layout != 24) return;
    const BatchVertex* v = static_cast<const BatchVertex*>(data) + first;
    KeptBatchVertices().insert(KeptBatchVertices().end(), v, v + count);
}

} // namespace

std::vector<BatchVertex>& KeptBatchVertices() {
    static std::vector<BatchVertex> vertices;
    return vertices;
}

KeepBatchVertices::KeepBatchVertices() {
    KeptBatchVertices().clear();
    g_BatchCalls = BatchCalls{Keep};
}

KeepBatchVertices::~KeepBatchVertices() {
    Graphics::FlushBatch();
    Batch_ResetCalls();
    KeptBatchVertices().clear();
}
