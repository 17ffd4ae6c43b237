/*
 * Defines GL entry points under their own names, so calls from the test executable land here, are
 * counted, and go on to the real library. Each wrapper looks up the library's function once, adds
 * to a shared table keyed by name, in some cases records its arguments, and then forwards. The
 * queries read those tables, and the failure switches make chosen calls stop short of the library.
 * Counts and switches last until Reset, so a test resets before it counts and again after it has
 * used a switch.
 */
#include "GLCallSeam.h"

#include <dlfcn.h>

#include <map>

#include <gtest/gtest.h>

#include "Files/Graphics_API/CommonOpenGL/GL.h"
#include "GraphicsFixture.h"

namespace {

// Built on first use, so a GL call made while other globals are still being constructed finds a
// working map.
std::map<std::string, int>& Counts() {
    static std::map<std::string, int> counts;
    return counts;
}
// Per entry point, the outer list has one item per call and the inner list holds that call's
// arguments.
std::map<std::string, std::vector<std::vector<long long>>>& Args() {
    static std::map<std::string, std::vector<std::vector<long long>>> args;
    return args;
}
bool s_failCreateShader = false;
bool s_failCreateProgram = false;
bool s_failRenderbufferStorage = false;

// RTLD_NEXT searches the objects after this one, which skips the wrapper of the same name. An
// ordinary lookup could find the wrapper itself and recurse without end. Fn must match the real
// signature, as the cast cannot check it.
template <typename Fn> Fn Next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

} // namespace

void GLCallSeam::Reset() {
    Counts().clear();
    Args().clear();
    s_failCreateShader = false;
    s_failCreateProgram = false;
    s_failRenderbufferStorage = false;
}

int GLCallSeam::Count(const std::string& entryPoint) {
    // Uses find because indexing the map would insert an entry for a name that is merely asked
    // about.
    auto it = Counts().find(entryPoint);
    return it == Counts().end() ? 0 : it->second;
}

// Returns a copy, so a result already fetched is not altered by later calls or by a Reset.
std::vector<std::vector<long long>> GLCallSeam::Arguments(const std::string& entryPoint) {
    auto it = Args().find(entryPoint);
    return it == Args().end() ? std::vector<std::vector<long long>>{} : it->second;
}

// Matches by prefix: glUniform1i and glUniformMatrix4fv are added up, glUseProgram is not. An
// entry point without a wrapper here is not seen.
int GLCallSeam::UniformCalls() {
    int n = 0;
    for (const auto& [name, count] : Counts())
        if (name.rfind("glUniform", 0) == 0) n += count;
    return n;
}

int GLCallSeam::TotalCalls() {
    int n = 0;
    for (const auto& entry : Counts()) n += entry.second;
    return n;
}

void GLCallSeam::FailCreateShader(bool fail) {
    s_failCreateShader = fail;
}

void GLCallSeam::FailCreateProgram(bool fail) {
    s_failCreateProgram = fail;
}

void GLCallSeam::FailRenderbufferStorage(bool fail) {
    s_failRenderbufferStorage = fail;
}

// Each definition counts, then forwards to the library's entry point of the same name.
#define QX_GL_FORWARD(name, params, args)                                                          \
    void name params {                                                                             \
        static auto real = Next<void(*) params>(#name);                                            \
        ++Counts()[#name];                                                                         \
        real args;                                                                                 \
    }

extern "C" {
GLuint glCreateShader(GLenum type) {
    static auto real = Next<GLuint (*)(GLenum)>("glCreateShader");
    // Counted before the switch is looked at, so a refused call counts too.
    ++Counts()["glCreateShader"];
    return s_failCreateShader ? 0 : real(type);
}
GLuint glCreateProgram(void) {
    static auto real = Next<GLuint (*)(void)>("glCreateProgram");
    ++Counts()["glCreateProgram"];
    return s_failCreateProgram ? 0 : real();
}
// When skipped, the caller gets no error from GL; the missing storage shows up later, when the
// framebuffer is checked for completeness.
void glRenderbufferStorage(GLenum target, GLenum internal, GLsizei w, GLsizei h) {
    static auto real = Next<void (*)(GLenum, GLenum, GLsizei, GLsizei)>("glRenderbufferStorage");
    ++Counts()["glRenderbufferStorage"];
    if (!s_failRenderbufferStorage) real(target, internal, w, h);
}
void glScissor(GLint x, GLint y, GLsizei w, GLsizei h) {
    static auto real = Next<void (*)(GLint, GLint, GLsizei, GLsizei)>("glScissor");
    ++Counts()["glScissor"];
    // Recorded before forwarding, in the order of the parameters: x, y, width, height.
    Args()["glScissor"].push_back({x, y, w, h});
    real(x, y, w, h);
}
void glViewport(GLint x, GLint y, GLsizei w, GLsizei h) {
    static auto real = Next<void (*)(GLint, GLint, GLsizei, GLsizei)>("glViewport");
    ++Counts()["glViewport"];
    Args()["glViewport"].push_back({x, y, w, h});
    real(x, y, w, h);
}
void glDrawBuffer(GLenum buffer) {
    static auto real = Next<void (*)(GLenum)>("glDrawBuffer");
    ++Counts()["glDrawBuffer"];
    Args()["glDrawBuffer"].push_back({static_cast<long long>(buffer)});
    real(buffer);
}
void glDrawBuffers(GLsizei n, const GLenum* buffers) {
    static auto real = Next<void (*)(GLsizei, const GLenum*)>("glDrawBuffers");
    ++Counts()["glDrawBuffers"];
    // The values are copied, because the caller's array need not outlive the call. A count of zero
    // is recorded as an empty list, so the call itself still appears.
    std::vector<long long> list;
    for (GLsizei i = 0; i < n; ++i) list.push_back(static_cast<long long>(buffers[i]));
    Args()["glDrawBuffers"].push_back(list);
    real(n, buffers);
}
// For void entry points that need neither recorded arguments nor a failure switch. The macro turns
// the name into the string used for both the lookup and the count, so it must be spelled exactly
// as in GL.
QX_GL_FORWARD(glShaderSource, (GLuint s, GLsizei n, const GLchar* const* text, const GLint* len), (s, n, text, len))
QX_GL_FORWARD(glUseProgram, (GLuint p), (p))
QX_GL_FORWARD(glUniform1i, (GLint l, GLint v), (l, v))
QX_GL_FORWARD(glUniform1f, (GLint l, GLfloat v), (l, v))
QX_GL_FORWARD(glUniform1fv, (GLint l, GLsizei n, const GLfloat* v), (l, n, v))
QX_GL_FORWARD(glUniform2fv, (GLint l, GLsizei n, const GLfloat* v), (l, n, v))
QX_GL_FORWARD(glUniform3fv, (GLint l, GLsizei n, const GLfloat* v), (l, n, v))
QX_GL_FORWARD(glUniform4fv, (GLint l, GLsizei n, const GLfloat* v), (l, n, v))
QX_GL_FORWARD(glUniform1iv, (GLint l, GLsizei n, const GLint* v), (l, n, v))
QX_GL_FORWARD(glUniform2iv, (GLint l, GLsizei n, const GLint* v), (l, n, v))
QX_GL_FORWARD(glUniform3iv, (GLint l, GLsizei n, const GLint* v), (l, n, v))
QX_GL_FORWARD(glUniform4iv, (GLint l, GLsizei n, const GLint* v), (l, n, v))
QX_GL_FORWARD(glUniformMatrix2fv, (GLint l, GLsizei n, GLboolean t, const GLfloat* v), (l, n, t, v))
QX_GL_FORWARD(glUniformMatrix3fv, (GLint l, GLsizei n, GLboolean t, const GLfloat* v), (l, n, t, v))
QX_GL_FORWARD(glUniformMatrix4fv, (GLint l, GLsizei n, GLboolean t, const GLfloat* v), (l, n, t, v))
QX_GL_FORWARD(glBindTexture, (GLenum target, GLuint name), (target, name))
QX_GL_FORWARD(glTexImage2D,
              (GLenum target, GLint level, GLint internal, GLsizei w, GLsizei h, GLint border, GLenum format,
               GLenum type, const void* pixels),
              (target, level, internal, w, h, border, format, type, pixels))
QX_GL_FORWARD(glTexSubImage2D,
              (GLenum target, GLint level, GLint x, GLint y, GLsizei w, GLsizei h, GLenum format, GLenum type,
               const void* pixels),
              (target, level, x, y, w, h, format, type, pixels))
QX_GL_FORWARD(glCompressedTexImage2D,
              (GLenum target, GLint level, GLenum internal, GLsizei w, GLsizei h, GLint border, GLsizei size,
               const void* data),
              (target, level, internal, w, h, border, size, data))
}

class GLCallSeamTest : public GraphicsTest {};

// The seam must reach the driver: a counted call has its real effect.
TEST_F(GLCallSeamTest, CountsAndForwardsToTheDriver) {
    GLCallSeam::Reset();
    GLuint shader = glCreateShader(GL_VERTEX_SHADER);
    EXPECT_NE(shader, 0u);
    // glIsShader has no wrapper here, so the answer comes straight from the driver and proves that
    // the shader really exists.
    EXPECT_TRUE(glIsShader(shader));
    glUseProgram(0);
    EXPECT_EQ(GLCallSeam::Count("glCreateShader"), 1);
    EXPECT_EQ(GLCallSeam::Count("glUseProgram"), 1);
    GLCallSeam::FailCreateShader(true);
    EXPECT_EQ(glCreateShader(GL_VERTEX_SHADER), 0u);
    // One forwarded call and one refused call make two.
    EXPECT_EQ(GLCallSeam::Count("glCreateShader"), 2);
    glDeleteShader(shader);
    // Also turns the failure switch off, which would otherwise make later shader creation in this
    // process fail.
    GLCallSeam::Reset();
}
