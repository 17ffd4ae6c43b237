// The source side of a stream's chunk queue, played by a test: filled chunks are taken in order, their
// 16-bit samples kept, and each chunk is handed back by its audio buffer id, as the core's source does.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "QxAL/src/BufferQueue.h"

// Takes filled chunks until frames frames (of the chunks' own channel count) have been played;
// between attempts that find no filled chunk, step runs (a decode step, or a short wait for the
// workers). Gives up after 200,000 such steps, failing the current test. Each chunk's position map is
// appended to marks when given, with its buffer frames counted from the start of what was played.
std::vector<int16_t> DrainStream(BufferQueue* queue, int64_t frames, const std::function<void()>& step,
                                 QxOpenAL::PositionMap* marks = nullptr);
