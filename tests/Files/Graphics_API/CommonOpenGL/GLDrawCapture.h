// Capturing seam for the batcher and drawing tests of this folder: the test executable's own
// glDrawArrays and glVertexAttribPointer (GLDrawCapture_test.cpp) record each draw (mode, first,
// count, the GL state it ran under and a copy of the client-array vertices) and forward to the GL
// library.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "Files/Graphics_API/CommonOpenGL/GL.h"

struct CapturedDraw {
    GLenum mode;
    GLint first;
    GLsizei count;
    GLint stride;
    GLint program;
    GLint texture;
    bool blend;
    std::vector<uint8_t> bytes; // vertices 0 .. first + count - 1, client arrays only

    // Vertex i (from vertex 0 of the array) read as T.
    template <typename T> T Vertex(int i) const {
        T v;
        std::memcpy(&v, bytes.data() + static_cast<size_t>(i) * static_cast<size_t>(stride), sizeof v);
        return v;
    }
};

// The draws since the last clear, in order.
std::vector<CapturedDraw>& CapturedDraws();
