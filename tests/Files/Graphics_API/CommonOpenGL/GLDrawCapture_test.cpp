/*
 * Puts functions with the GL names into the test executable, so calls to them land here before
 * reaching the library. Pointer calls leave the lowest address and the latest stride in file
 * state, which the next draw copies from and resets. RTLD_NEXT finds the library's function, where
 * the plain name would find this one again.
 */
#include "GLDrawCapture.h"

#include <dlfcn.h>

namespace {

const uint8_t* s_lowestPointer = nullptr;
GLint s_stride = 0;

template <typename Fn> Fn RealGL(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

GLint CurrentInt(GLenum name) {
    GLint v = 0;
    glGetIntegerv(name, &v);
    return v;
}

} // namespace

std::vector<CapturedDraw>& CapturedDraws() {
    static std::vector<CapturedDraw> draws;
    return draws;
}

extern "C" {
void glVertexAttribPointer(GLuint index, GLint size, GLenum type, GLboolean normalised, GLsizei stride,
                           const void* pointer) {
    static auto real =
        RealGL<void (*)(GLuint, GLint, GLenum, GLboolean, GLsizei, const void*)>("glVertexAttribPointer");
    const auto* p = static_cast<const uint8_t*>(pointer);
    if (s_lowestPointer == nullptr || p < s_lowestPointer) s_lowestPointer = p;
    s_stride = stride;
    real(index, size, type, normalised, stride, pointer);
}
void glDrawArrays(GLenum mode, GLint first, GLsizei count) {
    static auto real = RealGL<void (*)(GLenum, GLint, GLsizei)>("glDrawArrays");
    CapturedDraw d{mode,
                   first,
                   count,
                   s_stride,
                   CurrentInt(GL_CURRENT_PROGRAM),
                   CurrentInt(GL_TEXTURE_BINDING_2D),
                   glIsEnabled(GL_BLEND) == GL_TRUE,
                   {}};
    // With a buffer bound the pointers are offsets, not addresses to copy from. Four vertices of
    // stride 24 give 96 bytes, counted from the lowest attribute pointer.
    if (CurrentInt(GL_ARRAY_BUFFER_BINDING) == 0 && s_lowestPointer != nullptr)
        d.bytes.assign(s_lowestPointer, s_lowestPointer + static_cast<size_t>(first + count) * static_cast<size_t>(s_stride));
    CapturedDraws().push_back(std::move(d));
    s_lowestPointer = nullptr;
    real(mode, first, count);
}
}
