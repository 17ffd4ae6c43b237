// Writing vector blocks (the swf dictionary-and-timeline layout of kind-1 sprites and the svg
// one-shape layout of kind-3 sprites) from plain descriptions, for the reader's and drawing's tests
// and for qxgame's vector= directive. Indices are written as given, so tests can write blocks the
// reader must refuse.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

struct VWPart {
    uint32_t kept = 0;
    int32_t fillStyle = -1, lineStyle = -1;
    std::vector<float> fillVertices; // x, y pairs
    std::vector<uint32_t> fillColours;
    std::vector<uint32_t> pairs; // index words, two per pair
    std::vector<uint32_t> fillTriangles;
    std::vector<float> lineVertices;
    std::vector<uint32_t> lineTriangles;
    std::vector<uint32_t> fillFringeEdges; // two words per edge
    std::vector<float> fillFringeOffsets;  // dx, dy pairs
    std::vector<uint32_t> lineFringeEdges;
    std::vector<float> lineFringeOffsets;
};

struct VWFill {
    int32_t kind = 1; // 1 solid, 2 gradient, 3 bitmap, others: no more words
    uint32_t colour = 0xFFFFFFFFu;
    int32_t gradientKind = 0;
    int32_t pageEntry = -1;
    float matrix[6] = {1, 0, 0, 0, 1, 0}; // a, c, tx, b, d, ty
    std::vector<std::pair<int32_t, uint32_t>> stops;
    int32_t bitmapFillKind = 0, bitmapId = 0;
};

struct VWSubshape {
    std::vector<VWFill> fills;
    std::vector<uint32_t> lines; // one colour per line style
    std::vector<VWPart> parts;
};

struct VWShape {
    int32_t bounds[4] = {0, 0, 0, 0};
    std::vector<VWSubshape> subshapes;
};

struct VWBitmap {
    int32_t format = 5, width = 1, height = 1;
    int32_t pageEntry = -1; // version 8 and above
    std::string blob[3];    // below version 8
};

struct VWItem {
    int32_t type = 1, id = 0;
    VWShape shape;
    VWBitmap bitmap;
};

struct VWObject {
    int32_t present = 1, item = 0, depth = 1, clipDepth = 0;
    int32_t multiply[4] = {256, 256, 256, 256};
    int32_t add[4] = {0, 0, 0, 0};
    float bounds[4] = {0, 0, 0, 0}; // twips
    float matrix[6] = {1, 0, 0, 0, 1, 0};
};

struct VWFrame {
    float bounds[4] = {0, 0, 0, 0}; // twips
    std::vector<VWObject> objects;
};

struct VWSwf {
    int32_t version = 8; // 4 writes the layout without a version word
    std::string jpegTables;
    std::vector<VWItem> items;
    uint32_t kept = 0;
    float bounds[4] = {0, 0, 0, 0}; // twips: xmin, xmax, ymin, ymax
    int32_t width = 0, height = 0;  // the timeline's words, used with masks
    std::vector<VWFrame> frames;
    std::vector<std::string> masks; // run-length mask streams
};

struct VWSvg {
    VWShape shape;
    int32_t maskWidth = 0, maskHeight = 0;
    std::vector<std::string> masks;
};

std::string VectorBlock_WriteSWF(const VWSwf& swf);
std::string VectorBlock_WriteSVG(const VWSvg& svg);
// The qxgame attribute that appends the block to a sprite record: vectorbytes="\xNN...".
std::string VectorBlock_Attribute(const std::string& block);
// A timeline of `frames` empty frames of width x height pixels and nothing else; a shape with no
// subshapes.
std::string VectorBlock_EmptySWF(int32_t frames, int32_t width, int32_t height);
std::string VectorBlock_EmptySVG();

// A part filling the triangle (x0, y0), (x1, y1), (x2, y2) with fill style 0, with a fringe of its
// three edges whose offsets point away from the centroid (unit length).
VWPart VectorBlock_Triangle(float x0, float y0, float x1, float y1, float x2, float y2);
// A part filling the rectangle (two triangles) with fill style 0, with its four edges fringed.
VWPart VectorBlock_Rectangle(float left, float top, float right, float bottom);
// A subshape of one solid fill of colour (0xAABBGGRR) over the parts.
VWSubshape VectorBlock_Solid(uint32_t colour, std::vector<VWPart> parts);
