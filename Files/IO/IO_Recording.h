// The raw recording file of -record and -playback: one fixed-size record of the whole input state a
// frame, in this machine's little-endian layout, so that a file from one run plays in another.
// Main thread only.
#pragma once

#include <cstdint>

// Bytes of one record.
constexpr int32_t kRawRecordSize = 5146;

// Reads the next whole record of the open playback file into this frame's state. Nothing at the end
// of the file or before a short last record: the state keeps what the frame's clear left (held keys
// stay, edges are clear). A text without its 0 is cut at 1,024 code points.
void IO_ReadRecordedFrame();
// Appends this frame's state as one record to the open recording file. A write that fails prints
// "Unable to write input recording <name>\n", cuts the file back to its whole records and stops the
// raw recording.
void IO_WriteRecordedFrame();
// Closes the raw recording file (nothing when none is open).
void IO_CloseRawRecordingFile();
