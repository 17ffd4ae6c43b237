// Counting seam for the program and texture tests of this folder: the test executable defines the GL entry
// points listed in GLCallSeam_test.cpp itself; each counts its calls by name and forwards them to
// the GL library (dlsym RTLD_NEXT). glCreateShader and glCreateProgram can be told to answer 0, as
// a driver out of objects does, without reaching the library; glRenderbufferStorage can be skipped.
#pragma once

#include <string>
#include <vector>

namespace GLCallSeam {
// Forgets the counts and the failure switches.
void Reset();
// Calls of one entry point (e.g. "glUseProgram") since the last Reset.
int Count(const std::string& entryPoint);
// The integer arguments of each call of an entry point that records them (glScissor, glViewport,
// glDrawBuffer; glDrawBuffers records its buffer list), oldest first, since the last Reset.
std::vector<std::vector<long long>> Arguments(const std::string& entryPoint);
// Calls of every glUniform* entry point since the last Reset.
int UniformCalls();
// Calls of every counted entry point since the last Reset.
int TotalCalls();
// While set, glCreateShader / glCreateProgram answer 0.
void FailCreateShader(bool fail);
void FailCreateProgram(bool fail);
// While set, glRenderbufferStorage gives the renderbuffer no storage (a framebuffer with it attached
// is incomplete), as a driver refusing the format does.
void FailRenderbufferStorage(bool fail);
} // namespace GLCallSeam
