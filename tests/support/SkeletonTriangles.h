// The triangles a skeleton's pose draws, slot by slot in draw order (regions as two triangles,
// meshes as their own), clipped by the clipping attachments the pose shows: the list a renderer
// would batch, for tests that compare a pose with a committed text.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "SkeletonRuntime/SkeletonRuntime.h"

struct SkeletonTriangleList {
    std::vector<float> positions; // x, y per vertex
    std::vector<float> uvs;       // u, v per vertex
    std::vector<uint32_t> indices;
    // One line per vertex ("v x y u v") and per triangle ("t a b c"), four decimals.
    std::string Text() const;
};

// World transforms must be current.
SkeletonTriangleList SkeletonTriangles(const SkSkeleton* skeleton, SkSkeletonClipping* clipping);
