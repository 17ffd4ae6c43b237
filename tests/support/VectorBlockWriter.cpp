/*
 * Serialises plain descriptions of vector shapes and timelines into blocks of little-endian 32-bit
 * words. Both writers collect their bytes in an Out and share the code for fills, parts, subshapes
 * and masks, while each lays down its own header. The order of the writes is the format itself,
 * and counts precede the data they describe. The version and the svg flag decide which optional
 * fields appear. The remaining functions build common descriptions or turn a finished block into
 * text.
 */
#include "support/VectorBlockWriter.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace {

class Out {
public:
    // Shifting puts the lowest byte first whatever the host's byte order: 0x80000010 becomes 10 00
    // 00 80.
    void U32(uint32_t v) {
        for (int i = 0; i < 4; ++i) bytes.push_back(char((v >> (8 * i)) & 0xFF));
    }
    void I32(int32_t v) { U32(uint32_t(v)); }
    // Copies the bit pattern rather than converting the number, so 1.0f is written as 0x3F800000.
    void F32(float f) {
        uint32_t v = 0;
        memcpy(&v, &f, 4);
        U32(v);
    }
    void Floats(const std::vector<float>& v) {
        for (float f : v) F32(f);
    }
    void Words(const std::vector<uint32_t>& v) {
        for (uint32_t w : v) U32(w);
    }
    void Bytes(const std::string& s) { bytes += s; }
    // Alignment counts from the start of the whole block, not of the last string: at 13 bytes it
    // adds three zeros, at 16 none.
    void Pad() {
        while (bytes.size() % 4 != 0) bytes.push_back(0);
    }
    std::string bytes;
};

void Matrix(Out& o, const float* m) {
    for (int i = 0; i < 6; ++i) o.F32(m[i]);
}

void Fill(Out& o, const VWFill& f, bool svg, int32_t version) {
    o.I32(f.kind);
    if (f.kind == 1) {
        o.U32(f.colour);
    } else if (f.kind == 2) {
        o.I32(f.gradientKind);
        if (svg || version >= 8) o.I32(f.pageEntry);
        Matrix(o, f.matrix);
        // Three zero words follow the six coefficients, so a matrix takes nine words here.
        for (int i = 0; i < 3; ++i) o.U32(0);
        o.U32(uint32_t(f.stops.size()));
        for (const auto& s : f.stops) {
            o.I32(s.first);
            o.U32(s.second);
        }
    } else if (f.kind == 3) {
        o.I32(f.bitmapFillKind);
        o.I32(f.bitmapId);
        Matrix(o, f.matrix);
        for (int i = 0; i < 3; ++i) o.U32(0);
    }
}

// All counts come first, then the arrays in the same order. The version tests in the two halves
// must stay alike, or the counts would no longer describe the data.
void Part(Out& o, const VWPart& p, bool svg, int32_t version) {
    o.U32(p.kept);
    o.I32(p.fillStyle);
    o.I32(p.lineStyle);
    // Counts are in elements, not words: a rectangle's 8 floats count as 4 vertices and its 6
    // indices as 2 triangles. The arrays are written whole, so their lengths must be multiples of
    // the divisor.
    o.U32(uint32_t(p.fillVertices.size() / 2));
    o.U32(uint32_t(p.fillColours.size()));
    o.U32(uint32_t(p.pairs.size() / 2));
    o.U32(uint32_t(p.fillTriangles.size() / 3));
    o.U32(uint32_t(p.lineVertices.size() / 2));
    o.U32(uint32_t(p.lineTriangles.size() / 3));
    if (svg || version >= 5) {
        o.U32(uint32_t(p.fillFringeEdges.size() / 2));
        o.U32(uint32_t(p.fillFringeOffsets.size() / 2));
    }
    // The line fringe starts one version after the fill fringe, so a version 5 part carries only
    // the latter.
    if (svg || version >= 6) {
        o.U32(uint32_t(p.lineFringeEdges.size() / 2));
        o.U32(uint32_t(p.lineFringeOffsets.size() / 2));
    }
    o.Floats(p.fillVertices);
    o.Words(p.fillColours);
    o.Words(p.pairs);
    o.Words(p.fillTriangles);
    o.Floats(p.lineVertices);
    o.Words(p.lineTriangles);
    if (svg || version >= 5) {
        o.Words(p.fillFringeEdges);
        o.Floats(p.fillFringeOffsets);
    }
    if (svg || version >= 6) {
        o.Words(p.lineFringeEdges);
        o.Floats(p.lineFringeOffsets);
    }
}

void Subshapes(Out& o, const VWShape& shape, bool svg, int32_t version) {
    o.U32(uint32_t(shape.subshapes.size()));
    for (const VWSubshape& s : shape.subshapes) {
        o.U32(uint32_t(s.fills.size()));
        o.U32(uint32_t(s.lines.size()));
        o.U32(uint32_t(s.parts.size()));
        for (const VWFill& f : s.fills) Fill(o, f, svg, version);
        o.Words(s.lines);
        for (const VWPart& p : s.parts) Part(o, p, svg, version);
    }
}

void Masks(Out& o, const std::vector<std::string>& masks) {
    for (const std::string& m : masks) {
        // The length is that of the unpadded stream; a reader has to skip the padding by itself.
        o.U32(uint32_t(m.size()));
        o.Bytes(m);
        o.Pad();
    }
}

// The fringe of a convex polygon's edges: offsets away from the centroid.
void Fringe(VWPart* p) {
    // The centroid is the mean of the corners. The corners must be listed in order around the
    // outline, since each edge joins neighbours in the list.
    const size_t n = p->fillVertices.size() / 2;
    float cx = 0, cy = 0;
    for (size_t i = 0; i < n; ++i) {
        cx += p->fillVertices[2 * i] / float(n);
        cy += p->fillVertices[2 * i + 1] / float(n);
    }
    for (size_t i = 0; i < n; ++i) {
        const float dx = p->fillVertices[2 * i] - cx, dy = p->fillVertices[2 * i + 1] - cy;
        const float len = std::sqrt(dx * dx + dy * dy);
        // A corner lying on the centroid has no direction and gets a zero offset instead of a
        // division by zero. For the square from (0, 0) to (10, 10), the first corner is (-5, -5)
        // from the centre and gets about (-0.707, -0.707).
        p->fillFringeOffsets.push_back(len > 0 ? dx / len : 0.0f);
        p->fillFringeOffsets.push_back(len > 0 ? dy / len : 0.0f);
        p->fillFringeEdges.push_back(uint32_t(i));
        // The remainder closes the outline: four corners give the edges 0-1, 1-2, 2-3 and 3-0.
        p->fillFringeEdges.push_back(uint32_t((i + 1) % n));
    }
}

} // namespace

std::string VectorBlock_WriteSWF(const VWSwf& swf) {
    Out o;
    // The top bit of the first word says that a version word follows. With 16 bytes of tables,
    // version 8 writes 0x80000010 and then 8, while version 4 writes just 16. The length must
    // therefore stay below 2^31.
    if (swf.version == 4) {
        o.U32(uint32_t(swf.jpegTables.size()));
    } else {
        o.U32(uint32_t(swf.jpegTables.size()) | 0x80000000u);
        o.I32(swf.version);
    }
    o.Bytes(swf.jpegTables);
    o.Pad();
    o.U32(uint32_t(swf.items.size()));
    for (const VWItem& item : swf.items) {
        o.I32(item.type);
        o.I32(item.id);
        // An item of any type but 1 or 2 consists of its type and id alone.
        if (item.type == 1) {
            for (int32_t b : item.shape.bounds) o.I32(b);
            Subshapes(o, item.shape, false, swf.version);
        } else if (item.type == 2) {
            const VWBitmap& b = item.bitmap;
            o.I32(b.format);
            o.I32(b.width);
            o.I32(b.height);
            // From version 8 a bitmap is just a page entry. Below that, three lengths come first,
            // then the three blobs back to back with one padding after the last.
            if (swf.version >= 8) {
                o.I32(b.pageEntry);
            } else {
                for (const std::string& blob : b.blob) o.U32(uint32_t(blob.size()));
                for (const std::string& blob : b.blob) o.Bytes(blob);
                o.Pad();
            }
        }
    }
    o.U32(swf.kept);
    o.U32(uint32_t(swf.frames.size()));
    for (float b : swf.bounds) o.F32(b);
    o.U32(uint32_t(swf.masks.size()));
    o.I32(swf.width);
    o.I32(swf.height);
    for (const VWFrame& f : swf.frames) {
        o.U32(uint32_t(f.objects.size()));
        for (float b : f.bounds) o.F32(b);
        for (const VWObject& ob : f.objects) {
            o.I32(ob.present);
            o.I32(ob.item);
            o.I32(ob.depth);
            o.I32(ob.clipDepth);
            for (int32_t m : ob.multiply) o.I32(m);
            for (int32_t a : ob.add) o.I32(a);
            for (float b : ob.bounds) o.F32(b);
            Matrix(o, ob.matrix);
            for (int i = 0; i < 3; ++i) o.U32(0);
        }
    }
    Masks(o, swf.masks);
    return o.bytes;
}

std::string VectorBlock_WriteSVG(const VWSvg& svg) {
    Out o;
    o.U32(0);
    for (int32_t b : svg.shape.bounds) o.I32(b);
    // The svg flag alone turns on every optional field, so the version passed here decides
    // nothing.
    Subshapes(o, svg.shape, true, 8);
    o.U32(uint32_t(svg.masks.size()));
    // The mask size is present only when there are masks, whereas the swf layout writes its width
    // and height regardless.
    if (!svg.masks.empty()) {
        o.I32(svg.maskWidth);
        o.I32(svg.maskHeight);
        Masks(o, svg.masks);
    }
    return o.bytes;
}

VWPart VectorBlock_Triangle(float x0, float y0, float x1, float y1, float x2, float y2) {
    VWPart p;
    p.fillStyle = 0;
    p.fillVertices = {x0, y0, x1, y1, x2, y2};
    p.fillTriangles = {0, 1, 2};
    Fringe(&p);
    return p;
}

VWPart VectorBlock_Rectangle(float left, float top, float right, float bottom) {
    VWPart p;
    p.fillStyle = 0;
    p.fillVertices = {left, top, right, top, right, bottom, left, bottom};
    // Both triangles share the diagonal from corner 0 (left, top) to corner 2 (right, bottom).
    p.fillTriangles = {0, 1, 2, 0, 2, 3};
    Fringe(&p);
    return p;
}

VWSubshape VectorBlock_Solid(uint32_t colour, std::vector<VWPart> parts) {
    VWSubshape s;
    VWFill f;
    f.kind = 1;
    f.colour = colour;
    // This is the only fill, at index 0, which is the style the triangle and rectangle makers give
    // their parts.
    s.fills.push_back(f);
    s.parts = std::move(parts);
    return s;
}

std::string VectorBlock_Attribute(const std::string& block) {
    std::string out = "vectorbytes=\"";
    // Room for a backslash, an x, two digits and the terminator.
    char hex[5];
    // Taking the bytes as unsigned keeps values from 0x80 up at two digits; a negative char would
    // be widened to a longer number.
    for (unsigned char c : block) {
        snprintf(hex, sizeof hex, "\\x%02X", c);
        out += hex;
    }
    return out + "\"";
}

std::string VectorBlock_EmptySWF(int32_t frames, int32_t width, int32_t height) {
    VWSwf swf;
    // Bounds are in twips, 20 to a pixel, so a width of 100 gives an xmax of 2000. The minimums
    // stay 0.
    swf.bounds[1] = float(width) * 20.0f;
    swf.bounds[3] = float(height) * 20.0f;
    swf.frames.resize(size_t(frames));
    return VectorBlock_WriteSWF(swf);
}

std::string VectorBlock_EmptySVG() {
    return VectorBlock_WriteSVG(VWSvg{});
}
