// The script-driven input recorder: records chosen parts of the input state frame by frame into a
// buffer of the buffer table, together with the random generator's state, saves it zlib-compressed
// to a save-area file, and plays such a file back, so that a replay from the same random state
// repeats the recorded run. Its failures and refusals are console lines, never script errors.
//
// Recording (little-endian, before compression): a header of s32 version 20833, u32 seed, u32 index,
// 16 u32 state words, s32 0, s32 frame count, s32 flags and an empty string (89 bytes); then per
// frame, for each recorded device (all ten with flag 2, device 0 with flag 1): s32 x, y, last button,
// current button, per button 1..5 down, released, pressed, then wheel up and down (every flag an s32
// 1 or 0); then with flag 4: s32 last key, current key, last character, n (the typed text's growth
// since the previous frame) and the n new code points when n > 0, per key 0..255 down, released,
// pressed, then the three any-key flags.
// Main thread only.
#pragma once

#include <cstdint>

class IBuffer;

constexpr int32_t kInputRecordingVersion = 20833;
constexpr int32_t kInputRecordMouse = 1;   // device 0
constexpr int32_t kInputRecordAllMice = 2; // devices 0..9, over kInputRecordMouse
constexpr int32_t kInputRecordKeyboard = 4;

class InputRecorder {
public:
    // Starts a recording of the parts the flags select (debug_input_record). Refused while playing,
    // while recording, and while the buffer of an unsaved recording is still kept.
    void StartRecording(int32_t flags);
    // Appends this frame (the live sampling calls it each frame while recording).
    void RecordFrame();
    // Stops recording and saves it compressed as the save-area file of name (debug_input_save). The
    // buffer goes only once the file is written; a failed compression or write keeps it.
    void SaveRecording(const char* name);
    // Whether a playback may start: refused (with its line) while playing or recording.
    bool CheckPlaybackAllowed();
    // Loads the recording of name (bundle first, then save area), restores the random state it
    // begins with and starts playing it. A file that is missing, not zlib, of another version or
    // cut short in its header changes nothing but the line it prints.
    void StartPlayback(const char* name);
    // The same over a file's bytes already read (the caller keeps them); name is what its lines show.
    void StartPlaybackFromData(const uint8_t* file, int32_t size, const char* name);
    // Replays the next whole frame over this frame's state (the live sampling calls it each frame
    // while playing). At the end of the data playback stops, its buffer goes and an Async System
    // event with "type" "ReplayPlaybackStopped" is posted.
    void PlayFrame();
    // Idle again, freeing both buffers (the game's end).
    void Reset();

    bool IsRecording() const { return m_recording; }
    bool IsPlaying() const { return m_playing; }
    int32_t RecordBufferId() const { return m_recordBuffer; }
    int32_t PlayBufferId() const { return m_playBuffer; }

private:
    // The buffer in the recorder's slot, null when there is none (a script may have freed it).
    IBuffer* RecordBuffer() const;
    IBuffer* PlayBuffer() const;
    void EndPlayback();
    // Bytes of the frame at the play position, or -1 when the data ends inside it.
    int64_t PlayFrameSize(IBuffer* buffer) const;

    int32_t m_recordBuffer = -1;
    int32_t m_playBuffer = -1;
    int32_t m_frameCount = 0;
    int32_t m_frameCountOffset = 0;
    int32_t m_playLength = 0;
    int32_t m_flags = 0;
    int32_t m_playFrame = 0;
    int32_t m_lastTextLength = 0;
    bool m_playing = false;
    bool m_recording = false;
};

extern InputRecorder g_InputRecorder;

// Frees the recorder's buffers and makes it idle (the runner's game end, before the buffer table goes).
void InputRecorder_Reset();
