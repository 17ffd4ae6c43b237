/*
 * Turns chosen input state into a stream of typed words in a table buffer, and such a stream back
 * into input state. Recording writes a header and then one frame per RecordFrame call;
 * SaveRecording fills in the frame count, compresses and writes the file. Playback inflates a file
 * into a buffer of its own, takes the random state from its header and consumes one frame per
 * PlayFrame call until no whole frame is left. The stream carries no field marks, so RecordFrame,
 * PlayFrame and PlayFrameSize must agree on the order and size of the fields.
 */
#include "Files/IO/InputRecorder.h"

#include <algorithm>

#include "Files/Base/Console.h"
#include "Files/Base/Random.h"
#include "Files/Buffer/Buffer_Table.h"
#include "Files/Code/IBuffer.h"
#include "Files/IO/AsyncRequest.h"
#include "Files/IO/IO_State.h"
#include "Files/IO/LoadSave.h"
#include "Files/Support/Support_Data_Structures.h"
#include "Files/Value/Code_String.h"
#include "Files/Value/Conversions.h"

InputRecorder g_InputRecorder;

namespace {

// Only a starting size: a keyboard frame takes at least (4 + 3 * 256 + 3) * 4 = 3,100 bytes, so a
// recording depends on BUFFER_GROW.
constexpr int32_t kRecorderBufferSize = 1024;
// A device's frame: x, y, two buttons, three flags for each of five buttons, two wheel flags.
constexpr int64_t kDeviceFrameBytes = (4 + 3 * kMouseButtonCount + 2) * 4;
// The keyboard section without its code points: four words, three flags a key, three any-key flags.
constexpr int64_t kKeyboardFrameBytes = (4 + 3 * kKeyCodeCount + 3) * 4;
// Data shorter than this past the play position holds no frame.
constexpr int32_t kPlayTail = 16;

void WriteWord(IBuffer* buffer, int32_t dataType, int64_t value) {
    RValue v{};
    v.kind = VALUE_INT64;
    v.v64 = value;
    buffer->Write(dataType, &v);
}

void WriteFlag(IBuffer* buffer, bool value) {
    WriteWord(buffer, BUFFER_S32, value ? 1 : 0);
}

// One typed word; false when the data has none left.
bool ReadWord(IBuffer* buffer, int32_t dataType, int64_t* out) {
    RValue v{};
    if (buffer->Read(dataType, &v) != BUFFER_OK) return false;
    *out = RValue_ToInt64(&v);
    return true;
}

// Gives 0 when the data has run out. PlayFrame measures the whole frame before its first read, so
// it does not use this 0 as an end mark.
int32_t ReadS32(IBuffer* buffer) {
    int64_t value = 0;
    ReadWord(buffer, BUFFER_S32, &value);
    return int32_t(value);
}

// Brings a nonzero word down to 1, so replayed state bytes are 0 or 1 whatever number the file
// holds.
uint8_t ReadFlag(IBuffer* buffer) {
    return uint8_t(ReadS32(buffer) != 0);
}

// The all-mice flag wins over the single one: flags 3 gives ten devices, 1 gives one, and 4 gives
// none.
int32_t RecordedDevices(int32_t flags) {
    if ((flags & kInputRecordAllMice) != 0) return kMouseDeviceCount;
    return (flags & kInputRecordMouse) != 0 ? 1 : 0;
}

// The header up to the frame count; false when the data ends inside it.
bool ReadHeaderState(IBuffer* buffer, RandomState* state) {
    int64_t seed = 0, index = 0, word = 0;
    if (!ReadWord(buffer, BUFFER_U32, &seed) || !ReadWord(buffer, BUFFER_U32, &index)) return false;
    for (uint32_t& w : state->words) {
        if (!ReadWord(buffer, BUFFER_U32, &word)) return false;
        w = uint32_t(word);
    }
    state->seed = int32_t(seed);
    state->index = int32_t(index);
    return ReadWord(buffer, BUFFER_S32, &word); // the reserved word
}

// Replays recorded typing: n code points typed, or -n characters taken off the end.
void ReplayTyping(IBuffer* buffer, int32_t n) {
    IOPendingKeyboard& pending = g_IOPendingKeyboard;
    for (int32_t i = 0; i < n; ++i) {
        int64_t c = 0;
        ReadWord(buffer, BUFFER_U32, &c);
        IO_InsertChar(0, int32_t(c));
    }
    // Widening n before negating it keeps the lowest int32_t from overflowing. The erase count
    // stops at the text's length: n = -3 with two characters typed erases two.
    const int32_t erase = n < 0 ? int32_t(std::min<int64_t>(-int64_t(n), pending.textLength)) : 0;
    for (int32_t i = 0; i < erase; ++i) IO_InsertChar(8, 0);
    // The typed text is one text in both copies.
    for (int32_t i = 0; i <= pending.textLength; ++i) g_IOState.keys.text[i] = uint32_t(pending.text[i]);
}

} // namespace

IBuffer* InputRecorder::RecordBuffer() const {
    return m_recordBuffer >= 0 ? Buffer_Get(m_recordBuffer) : nullptr;
}

IBuffer* InputRecorder::PlayBuffer() const {
    return m_playBuffer >= 0 ? Buffer_Get(m_playBuffer) : nullptr;
}

void InputRecorder::StartRecording(int32_t flags) {
    if (m_playing) {
        g_MainConsole->Output("Input already playing back, can't record\n");
        return;
    }
    if (m_recording) {
        g_MainConsole->Output("Input already recording, can't record\n");
        return;
    }
    // The slot can outlive m_recording: SaveRecording stops the recording first and keeps the
    // buffer when compressing or writing fails. Refusing here keeps that data for another save.
    if (m_recordBuffer >= 0) {
        g_MainConsole->Output("Record buffer already set, can't record\n");
        return;
    }
    m_recordBuffer = Buffer_Create(kRecorderBufferSize, BUFFER_GROW, 1);
    IBuffer* buffer = RecordBuffer();
    if (buffer == nullptr) {
        m_recordBuffer = -1;
        return;
    }
    m_recording = true;
    m_flags = flags;
    m_frameCount = 0;
    RandomState state{};
    Random_SaveState(&state);
    WriteWord(buffer, BUFFER_S32, kInputRecordingVersion);
    WriteWord(buffer, BUFFER_U32, uint32_t(state.seed));
    WriteWord(buffer, BUFFER_U32, uint32_t(state.index));
    for (uint32_t word : state.words) WriteWord(buffer, BUFFER_U32, word);
    WriteWord(buffer, BUFFER_S32, 0);
    // Twenty words precede the count, so it sits at byte 80. The total is unknown until
    // SaveRecording pokes it over this placeholder.
    m_frameCountOffset = buffer->Position();
    WriteWord(buffer, BUFFER_S32, 0);
    WriteWord(buffer, BUFFER_S32, flags);
    buffer->WriteString("");
    // Text typed before the recording is the baseline and is not recorded: with five characters
    // now and seven at the first frame, n is 2.
    m_lastTextLength = g_IOPendingKeyboard.textLength;
}

void InputRecorder::RecordFrame() {
    if (!m_recording) {
        g_MainConsole->Output("Not recording, can't record frame\n");
        return;
    }
    IBuffer* buffer = RecordBuffer();
    if (buffer == nullptr) {
        g_MainConsole->Output("Unable to find RecordBuffer, can't record frame\n");
        return;
    }
    ++m_frameCount;
    for (int32_t d = 0; d < RecordedDevices(m_flags); ++d) {
        const IOMouseDevice& device = g_IOMouseDevices[d];
        const IOMouseState& mouse = g_IOState.mice[d];
        WriteWord(buffer, BUFFER_S32, device.windowX);
        WriteWord(buffer, BUFFER_S32, device.windowY);
        WriteWord(buffer, BUFFER_S32, mouse.lastButton);
        WriteWord(buffer, BUFFER_S32, mouse.currentButton);
        for (int32_t b = 0; b < kMouseButtonCount; ++b) {
            WriteFlag(buffer, device.down[b] != 0);
            WriteFlag(buffer, device.released[b] != 0);
            WriteFlag(buffer, device.pressed[b] != 0);
        }
        WriteFlag(buffer, mouse.wheelUp != 0);
        WriteFlag(buffer, mouse.wheelDown != 0);
    }
    if ((m_flags & kInputRecordKeyboard) == 0) return;
    const IOKeyboardState& keys = g_IOState.keys;
    WriteWord(buffer, BUFFER_S32, keys.lastKey);
    WriteWord(buffer, BUFFER_S32, keys.currentKey);
    WriteWord(buffer, BUFFER_U32, keys.lastChar);
    const int32_t length = g_IOPendingKeyboard.textLength;
    // Shrinking text makes n negative, 7 down to 5 giving -2. The loop below then writes no code
    // points, and ReplayTyping erases that many characters.
    const int32_t n = length - m_lastTextLength;
    WriteWord(buffer, BUFFER_S32, n);
    for (int32_t i = m_lastTextLength; i < length; ++i) WriteWord(buffer, BUFFER_U32, keys.text[i]);
    m_lastTextLength = length;
    for (int32_t k = 0; k < kKeyCodeCount; ++k) {
        WriteFlag(buffer, keys.down[k] != 0);
        WriteFlag(buffer, keys.released[k] != 0);
        WriteFlag(buffer, keys.pressed[k] != 0);
    }
    WriteFlag(buffer, keys.anyKey.held);
    WriteFlag(buffer, keys.anyKey.pressed);
    WriteFlag(buffer, keys.anyKey.released);
}

void InputRecorder::SaveRecording(const char* name) {
    // Cleared before anything can fail, so even a failed save ends the recording.
    m_recording = false;
    IBuffer* buffer = RecordBuffer();
    if (buffer == nullptr) {
        g_MainConsole->Output("Unable to find RecordBuffer, can't save recording\n");
        // A slot a script freed is no longer this recorder's to keep.
        m_recordBuffer = -1;
        return;
    }
    RValue count{};
    count.kind = VALUE_INT64;
    count.v64 = m_frameCount;
    // The count has to be in place before compression, as it cannot be patched in the packed
    // bytes.
    buffer->Poke(m_frameCountOffset, BUFFER_S32, &count);
    int32_t length = 0;
    uint8_t* packed = buffer->Compress(0, -1, &length);
    if (packed == nullptr || length <= 0) {
        QxFree(packed);
        g_MainConsole->Output("Unable to Compress buffer\n");
        return;
    }
    const bool written = LoadSave_WriteSaveFile(name, packed, length);
    QxFree(packed);
    if (!written) {
        g_MainConsole->Output("Unable to save input recording %s\n", name != nullptr ? name : "");
        return;
    }
    Buffer_Free(m_recordBuffer);
    m_recordBuffer = -1;
}

// StartPlayback does not repeat these tests; its caller makes them first, as debug_input_playback
// does.
bool InputRecorder::CheckPlaybackAllowed() {
    if (m_playing) {
        g_MainConsole->Output("Input already playing back\n");
        return false;
    }
    if (m_recording) {
        g_MainConsole->Output("Input already recording, can't playback\n");
        return false;
    }
    return true;
}

void InputRecorder::StartPlayback(const char* name) {
    const char* shown = name != nullptr ? name : "";
    int32_t size = 0;
    uint8_t* file = LoadSave_ReadBundleFile(name, &size);
    if (file == nullptr) file = LoadSave_ReadSaveFile(name, &size);
    if (file == nullptr) {
        g_MainConsole->Output("Unable to load file unable to playback input %s\n", shown);
        return;
    }
    StartPlaybackFromData(file, size, shown);
    QxFree(file);
}

void InputRecorder::StartPlaybackFromData(const uint8_t* file, int32_t size, const char* shown) {
    int32_t length = 0;
    uint8_t* data = Buffer_Inflate(file, size, kBufferMaxSize, &length);
    if (data == nullptr) return;
    const int32_t id = Buffer_CreateFromMemory(data, length, true, BUFFER_GROW, 1);
    IBuffer* buffer = id >= 0 ? Buffer_Get(id) : nullptr;
    // Without a buffer the inflated bytes are still freed here; once there is one, the failure
    // path below frees only the id.
    if (buffer == nullptr) {
        QxFree(data);
        return;
    }
    int64_t version = 0;
    RandomState state{};
    int64_t frames = 0, flags = 0;
    char* recordedName = nullptr;
    // Kept apart from whole to choose the message: a readable but different version gets the
    // mismatch line, data too short for a version the general one.
    const bool hasVersion = ReadWord(buffer, BUFFER_S32, &version);
    const bool whole = hasVersion && version == kInputRecordingVersion && ReadHeaderState(buffer, &state) &&
                       ReadWord(buffer, BUFFER_S32, &frames) && ReadWord(buffer, BUFFER_S32, &flags) &&
                       (recordedName = buffer->ReadString()) != nullptr;
    QxFree(recordedName);
    if (!whole) {
        Buffer_Free(id);
        if (hasVersion && version != kInputRecordingVersion) {
            g_MainConsole->Output("Version mismatch in input playback %d to %d \n", int32_t(version),
                                  kInputRecordingVersion);
        } else {
            g_MainConsole->Output("Unable to load file unable to playback input %s\n", shown);
        }
        return;
    }
    // A file that replaces one loaded before frees it.
    if (PlayBuffer() != nullptr) Buffer_Free(m_playBuffer);
    m_playBuffer = id;
    Random_RestoreState(&state);
    // The count is used for the line printed below; the end of playback is decided by
    // m_playLength.
    m_frameCount = int32_t(frames);
    m_flags = int32_t(flags);
    m_playLength = length;
    m_playFrame = 0;
    m_playing = true;
    g_MainConsole->Output("Found input playback of %d frames \n", m_frameCount);
}

// Looks ahead with Peek, before PlayFrame has changed any state. With flags 5 a frame is 84 bytes
// for device 0 and 3,100 for the keyboard, plus 4 per new code point: n = 2 makes 3,192.
int64_t InputRecorder::PlayFrameSize(IBuffer* buffer) const {
    const int64_t position = buffer->Position();
    // This also ends a recording made with flags 0, whose frames have no bytes: it is 89 bytes
    // long, and position 89 is past 89 - 16 = 73. A size of 0 would otherwise count as a whole
    // frame forever.
    if (position > int64_t(m_playLength) - kPlayTail) return -1;
    int64_t size = RecordedDevices(m_flags) * kDeviceFrameBytes;
    if ((m_flags & kInputRecordKeyboard) != 0) {
        // n follows the mouse data and three keyboard words, hence the 12; its own four bytes must
        // lie inside the data before they are peeked.
        const int64_t nOffset = position + size + 12;
        if (nOffset + 4 > m_playLength) return -1;
        RValue n{};
        buffer->Peek(int32_t(nOffset), BUFFER_S32, &n);
        // A negative n has no code points behind it, so it counts as 0. In 64 bits a huge n gives
        // a size that fails the last test instead of wrapping.
        size += kKeyboardFrameBytes + std::max<int64_t>(RValue_ToInt64(&n), 0) * 4;
    }
    return position + size <= m_playLength ? size : -1;
}

void InputRecorder::EndPlayback() {
    g_MainConsole->Output("Ending playback as we have reached the end of the buffer %d\n", m_playLength);
    // The recorder is idle and its slot empty before the event is created, so a playback started
    // in response is not refused.
    m_playing = false;
    if (PlayBuffer() != nullptr) Buffer_Free(m_playBuffer);
    m_playBuffer = -1;
    const int32_t map = DsMap_CreateFromPairs(1, "type", 0.0, "ReplayPlaybackStopped");
    CreateAsyncEventWithDSMap(map, ASYNC_EVENT_SYSTEM);
}

void InputRecorder::PlayFrame() {
    if (m_recording) {
        g_MainConsole->Output("Recording, can't playback frame\n");
        return;
    }
    IBuffer* buffer = PlayBuffer();
    if (buffer == nullptr) {
        g_MainConsole->Output("Unable to find PlayBuffer, can't playback frame\n");
        return;
    }
    // Only a whole frame is replayed: a recording cut short ends at its last whole frame.
    if (PlayFrameSize(buffer) < 0) {
        EndPlayback();
        return;
    }
    ++m_playFrame;
    for (int32_t d = 0; d < RecordedDevices(m_flags); ++d) {
        IOMouseDevice& device = g_IOMouseDevices[d];
        IOMouseState& mouse = g_IOState.mice[d];
        device.windowX = ReadS32(buffer);
        device.windowY = ReadS32(buffer);
        mouse.lastButton = ReadS32(buffer);
        mouse.currentButton = ReadS32(buffer);
        for (int32_t b = 0; b < kMouseButtonCount; ++b) {
            device.down[b] = ReadFlag(buffer);
            device.released[b] = ReadFlag(buffer);
            device.pressed[b] = ReadFlag(buffer);
        }
        mouse.wheelUp = ReadFlag(buffer);
        mouse.wheelDown = ReadFlag(buffer);
    }
    if ((m_flags & kInputRecordKeyboard) == 0) return;
    IOKeyboardState& keys = g_IOState.keys;
    keys.lastKey = ReadS32(buffer);
    keys.currentKey = ReadS32(buffer);
    keys.lastChar = uint32_t(ReadS32(buffer));
    // ReadS32 takes n, and ReplayTyping then consumes just the code points that follow it, leaving
    // the position at the first key flag.
    ReplayTyping(buffer, ReadS32(buffer));
    for (int32_t k = 0; k < kKeyCodeCount; ++k) {
        keys.down[k] = ReadFlag(buffer);
        keys.released[k] = ReadFlag(buffer);
        keys.pressed[k] = ReadFlag(buffer);
    }
    keys.anyKey.held = ReadFlag(buffer) != 0;
    keys.anyKey.pressed = ReadFlag(buffer) != 0;
    keys.anyKey.released = ReadFlag(buffer) != 0;
}

void InputRecorder::Reset() {
    // Both buffers go while their ids are still known; the assignment below sets the ids back to
    // -1.
    if (RecordBuffer() != nullptr) Buffer_Free(m_recordBuffer);
    if (PlayBuffer() != nullptr) Buffer_Free(m_playBuffer);
    *this = InputRecorder();
}

void InputRecorder_Reset() {
    g_InputRecorder.Reset();
}
