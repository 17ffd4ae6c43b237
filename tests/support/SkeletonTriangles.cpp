/*
 * Flattens a posed skeleton into one list of vertices and triangles. Each slot's attachment is
 * turned into world vertices, cut by the clip in force if there is one, and appended with its
 * indices shifted to its place in the list. The caller's clipping object carries the clip from
 * slot to slot and also holds the cut geometry. Text prints the result for comparison.
 */
#include "support/SkeletonTriangles.h"

#include <cstdio>

namespace {

// vertexFloats counts floats, not vertices, and holds for both arrays: a quad passes 8.
void Append(SkeletonTriangleList* list, const float* positions, const float* uvs, int32_t vertexFloats,
            const uint16_t* triangles, int32_t triangleCount) {
    // Taken before the insert, while it is still the number of vertices already there: after one
    // quad it is 4, so the next quad's 0, 1, 2 become 4, 5, 6.
    const uint32_t first = static_cast<uint32_t>(list->positions.size() / 2);
    list->positions.insert(list->positions.end(), positions, positions + vertexFloats);
    list->uvs.insert(list->uvs.end(), uvs, uvs + vertexFloats);
    for (int32_t i = 0; i < triangleCount; ++i) list->indices.push_back(first + triangles[i]);
}

} // namespace

std::string SkeletonTriangleList::Text() const {
    std::string text;
    char line[128];
    // The bound adds to v instead of subtracting from the unsigned size, which would wrap around
    // on an empty list.
    for (size_t v = 0; v + 1 < positions.size(); v += 2) {
        // Four decimals hide small rounding differences, except where a value lies at a rounding
        // boundary.
        std::snprintf(line, sizeof line, "v %.4f %.4f %.4f %.4f\n", positions[v], positions[v + 1], uvs[v],
                      uvs[v + 1]);
        text += line;
    }
    for (size_t t = 0; t + 2 < indices.size(); t += 3) {
        std::snprintf(line, sizeof line, "t %u %u %u\n", indices[t], indices[t + 1], indices[t + 2]);
        text += line;
    }
    return text;
}

SkeletonTriangleList SkeletonTriangles(const SkSkeleton* skeleton, SkSkeletonClipping* clipping) {
    static const uint16_t kQuad[6] = {0, 1, 2, 2, 3, 0};
    SkeletonTriangleList list;
    std::vector<float> world;
    for (int32_t i = 0; i < skeleton->slotsCount; ++i) {
        const SkSlot* slot = skeleton->drawOrder[i];
        const SkAttachment* attachment = slot->attachment;
        // Reset for each slot; triangles stays null for an empty slot, a clipping attachment or a
        // type not handled here, and nothing is appended.
        const float* uvs = nullptr;
        const uint16_t* triangles = nullptr;
        int32_t triangleCount = 0;
        if (attachment != nullptr && attachment->type == SK_ATTACHMENT_CLIPPING) {
            SkSkeletonClipping_clipStart(
                clipping, slot,
                reinterpret_cast<SkClippingAttachment*>(const_cast<SkAttachment*>(attachment)));
        } else if (attachment != nullptr && attachment->type == SK_ATTACHMENT_REGION) {
            const SkRegionAttachment* region = reinterpret_cast<const SkRegionAttachment*>(attachment);
            world.resize(8);
            SkRegionAttachment_computeWorldVertices(region, slot->bone, world.data(), 0, 2);
            uvs = region->uvs;
            triangles = kQuad;
            triangleCount = 6;
        } else if (attachment != nullptr && attachment->type == SK_ATTACHMENT_MESH) {
            const SkMeshAttachment* mesh = reinterpret_cast<const SkMeshAttachment*>(attachment);
            // The length is in floats, x and y counted apart, as the stride of 2 below expects.
            world.resize(static_cast<size_t>(mesh->super.worldVerticesLength));
            SkVertexAttachment_computeWorldVertices(&mesh->super, slot, 0, mesh->super.worldVerticesLength,
                                                    world.data(), 0, 2);
            uvs = mesh->uvs;
            triangles = mesh->triangles;
            triangleCount = mesh->trianglesCount;
        }
        if (triangles != nullptr) {
            if (SkSkeletonClipping_isClipping(clipping)) {
                // Cutting can add or drop vertices, so the positions, texture coordinates and
                // indices must all come from the clipper's output. They are copied at once, before
                // the next slot is clipped.
                SkSkeletonClipping_clipTriangles(clipping, world.data(), static_cast<int32_t>(world.size()),
                                                 triangles, triangleCount, uvs);
                Append(&list, clipping->clippedVertices.items, clipping->clippedUVs.items,
                       clipping->clippedVertices.count, clipping->clippedTriangles.items,
                       clipping->clippedTriangles.count);
            } else {
                Append(&list, world.data(), uvs, static_cast<int32_t>(world.size()), triangles,
                       triangleCount);
            }
        }
        // Called for slots that draw nothing as well, since the slot that ends a clip may be an
        // empty one.
        SkSkeletonClipping_clipEndWithSlot(clipping, slot);
    }
    // Ends a clip whose last slot never came up, so that it does not carry over into the next use
    // of the same clipping object.
    SkSkeletonClipping_clipEnd(clipping);
    return list;
}
