// Compressed sound data: Ogg Vorbis streams over a block of memory (a sound's data inside the game
// data or an audio-group file) or over a file that the host opens, decoded into StreamChunks as 16-bit
// little-endian samples, with loop points and seeking; and the three whole-sound calls the asset code
// makes (information from memory or from a file, decoding a whole memory stream).
//
// Stream states, shared with the decode tasks' status reads: 0 closed, 1 opening, 2 open and decoding,
// 3 open with the decoder at the end of its data, 4 failed (decoder released, error text set). Every
// decoder failure ends in state 4 with the decoder's text, which the owner reads with GetError.
//
// Ownership: the destructors release the texts only, not the decoder, so an owner closes a stream
// before destroying it. A memory stream reads the caller's bytes in place; they must outlive it.
// Threads: a stream is used by one thread at a time (the voice or decode task that owns it); files
// are reached only through the host file table.
#pragma once

#include <vorbis/vorbisfile.h>

#include <cstdint>
#include <string>

#include "QxAL/src/QxALInternal.h"
#include "QxAL/src/QxOpenAL/QxOpenAL.h"

struct StreamInfo {
    double duration = -1.0; // seconds; -1 until known
    int32_t sampleRate = 0;
    int32_t channels = 0;
};

enum CompressedStreamState : int32_t {
    Stream_Closed = 0,
    Stream_Opening = 1,
    Stream_Decoding = 2,
    Stream_Ended = 3,
    Stream_Failed = 4,
};

class CompressedAudioStream {
public:
    CompressedAudioStream() = default;
    CompressedAudioStream(const void* data, int64_t size);
    virtual ~CompressedAudioStream() = default;
    CompressedAudioStream(const CompressedAudioStream&) = delete;
    CompressedAudioStream& operator=(const CompressedAudioStream&) = delete;

    // 0 to 1, then 2 on success or 4 on failure; a file stream waits in 1 until the host answers. A
    // stream that is not closed is left alone.
    virtual void Open() = 0;
    // Releases the decoder in states 2 and 3; the state becomes 0.
    virtual void Close();
    // Releases the decoder in states 2 and 3; the state becomes 4 with the message.
    virtual void SetError(const char* message);
    // Fills the target's free bytes with whole frames, jumping back to the loop start each time a
    // looping stream reaches its loop end, and marks {buffer frame, stream frame} where the data
    // starts and at every jump. Only an open, decoding stream (state 2) decodes.
    virtual void Decode(StreamChunk* target) = 0;
    // Seconds from the start, held to the data; the same frame as now does nothing.
    virtual void Seek(double seconds) = 0;

    // Loop points in seconds, truncated to frames and held to the data (the start below the end).
    void SetLoopStart(double seconds);
    void SetLoopEnd(double seconds);
    void SetLoop(bool looping);

    int32_t GetState() const { return m_state; }
    const std::string& GetError() const { return m_error; }
    int64_t GetEncodedSize() const { return m_encodedSize; }
    bool IsOpen() const { return m_state == Stream_Decoding || m_state == Stream_Ended; }
    const StreamInfo& GetInfo() const { return m_info; }
    int64_t GetTotal() const { return m_total; }
    int64_t GetPosition() const { return m_position; }
    int64_t GetLoopStart() const { return m_loopStart; }
    int64_t GetLoopEnd() const { return m_loopEnd; }
    bool GetLoop() const { return m_looping; }

protected:
    // Releases the decoder of an open stream (the derived stream's own).
    virtual void ReleaseDecoder() = 0;
    // A stream at the end whose position can reach more data (before the end, or inside a loop that
    // is on) decodes again.
    void CheckEnded();
    // seconds x sample rate, truncated; NaN is 0 and values beyond the int64 range end at its limits.
    int64_t SecondsToFrame(double seconds) const;

    const void* m_source = nullptr;
    int64_t m_encodedSize = 0;
    // The bytes a memory stream reads from: the decoder's encoded count (above) leaves out the header
    // pages, so it cannot bound the reads.
    int64_t m_dataSize = 0;
    int64_t m_total = 0;
    int64_t m_readPosition = 0;
    int64_t m_position = 0;
    int64_t m_loopStart = 0;
    int64_t m_loopEnd = 0;
    bool m_looping = false;
    StreamInfo m_info;
    int32_t m_state = Stream_Closed;
    std::string m_error;
};

class VorbisStream : public CompressedAudioStream {
public:
    VorbisStream(const void* data, int64_t size) : CompressedAudioStream(data, size) {}

    void Decode(StreamChunk* target) override;
    void Seek(double seconds) override;

protected:
    void ReleaseDecoder() override;
    // After the decoder opened: state 2 and the stream information read (state 4 when it is not
    // usable).
    void Opened();

    OggVorbis_File m_decoder{};
};

class VorbisMemoryStream : public VorbisStream {
public:
    VorbisMemoryStream(const void* data, int64_t size) : VorbisStream(data, size) {}
    void Open() override;

private:
    static size_t Read(void* destination, size_t size, size_t count, void* self);
    static int SeekTo(void* self, ogg_int64_t offset, int whence);
    static int CloseSource(void* self);
    static long Tell(void* self);
};

class VorbisFileStream : public VorbisStream {
public:
    explicit VorbisFileStream(const char* path)
        : VorbisStream(nullptr, 0), m_path(path != nullptr ? path : "") {}
    void Open() override;
    const std::string& GetPath() const { return m_path; }

private:
    static int OnOpened(void* file, void* self);
    static int OnFailed(void* self);

    std::string m_path;
};

// The decoder's text for its result code; "Unknown error code.\n" for any other.
const char* VorbisStream_ErrorText(int code);

// Reads rate, channels, encoded and decoded lengths of an open decoder into info. Each failure goes
// to the stream's SetError when a stream is given, else to the host log at level 2; false then.
bool VorbisStream_ReadInfo(OggVorbis_File* decoder, StreamInfo* info, CompressedAudioStream* stream,
                           int64_t* encodedSize = nullptr, int64_t* total = nullptr);

// The decoder callbacks over the host file table: one table, the same for every file decoder.
const ov_callbacks& Vorbis_HostFileCallbacks();

// True with info filled when the data opens as Ogg Vorbis; otherwise the stream's error is logged at
// level 2 and info is left alone.
bool Vorbis_GetInfoFromMemory(const void* data, int64_t size, StreamInfo* info);
// The same for a file the host opens.
bool Vorbis_GetInfoFromFile(const char* path, StreamInfo* info);

// The whole sound decoded into a new chunk whose block comes from the host allocator (the caller frees
// it with Vorbis_FreeDecoded); null, with the error logged at level 2, when the data does not decode
// or its decoded size exceeds 2^31 - 1 bytes.
StreamChunk* Vorbis_DecodeMemory(const void* data, int64_t size);
void Vorbis_FreeDecoded(StreamChunk* decoded);
// The bytes of frames of 16-bit samples in channels, computed without overflow: false when there are
// no frames or channels, or the bytes exceed 2^31 - 1.
bool Vorbis_DecodedSize(int channels, int64_t frames, uint32_t* bytes);
