// Ogg Vorbis streams over memory and host files.
#include "QxAL/src/CompressedAudioStream.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace {

constexpr int kBytesPerSample = 2;

// The host file table is read at each call, not copied into the callbacks, so one table serves every
// file decoder whatever host is installed when it runs.
size_t HostRead(void* destination, size_t size, size_t count, void* file) {
    return g_QxALHost.file.Read(destination, size, count, file);
}
int HostSeek(void* file, ogg_int64_t offset, int whence) {
    return g_QxALHost.file.Seek(file, offset, whence);
}
int HostClose(void* file) {
    return g_QxALHost.file.Close(file);
}
long HostTell(void* file) {
    return static_cast<long>(g_QxALHost.file.Tell(file));
}

// In the order vorbisfile expects: read, seek, close, tell. As close is given, ov_clear on a
// decoder also closes its host file.
constexpr ov_callbacks kHostFileCallbacks = {HostRead, HostSeek, HostClose, HostTell};

} // namespace

const ov_callbacks& Vorbis_HostFileCallbacks() {
    return kHostFileCallbacks;
}

// The codes are the library's OV_ error values, such as -3 for OV_HOLE. Each text ends with a
// newline because the log calls that print it add none.
const char* VorbisStream_ErrorText(int code) {
    switch (code) {
    case -1:
        return "The call returned a 'false' status.\n";
    case -2:
        return "Reached end of file.\n";
    case -3:
        return "There was an interruption in the data (one of: garbage between pages, loss of sync followed "
               "by "
               "recapture, or a corrupt page)\n";
    case -128:
        return "A read from media returned an error.\n";
    case -129:
        return "Internal logic fault; indicates a bug or heap/stack corruption.\n";
    case -130:
        return "The bitstream makes use of a feature not implemented in this library version.\n";
    case -131:
        return "Invalid argument value.\n";
    case -132:
        return "Bitstream/page/packet is not Vorbis data.\n";
    case -133:
        return "Invalid Vorbis bitstream header.\n";
    case -134:
        return "Vorbis version mismatch.\n";
    case -135:
        return "Packet data submitted to vorbis_synthesis is not audio data.\n";
    case -136:
        return "Invalid packet submitted to vorbis_synthesis.\n";
    case -137:
        return "Invalid stream section supplied to libvorbis/libvorbisfile, or the requested link is "
               "corrupt.\n";
    case -138:
        return "Bitstream is not seekable.\n";
    default:
        return "Unknown error code.\n";
    }
}

// Checks everything before it writes anything, so on false the caller's info, encodedSize and
// total are unchanged. The stream may be null, and so may the two size pointers.
bool VorbisStream_ReadInfo(OggVorbis_File* decoder, StreamInfo* info, CompressedAudioStream* stream,
                           int64_t* encodedSize, int64_t* total) {
    // With a stream the failure becomes its state and error text. Without one it is only logged,
    // and the caller still has to clear the decoder.
    auto fail = [stream](const char* message) {
        if (stream != nullptr) {
            stream->SetError(message);
        } else {
            QxAL_Log(QxALLog_Error, "%s", message);
        }
        return false;
    };
    vorbis_info* vi = ov_info(decoder, -1);
    if (vi == nullptr) return fail("Failed to retrieve vorbis info\n");
    if (vi->rate < 1) return fail("Sample rate was invalid\n");
    if (vi->channels < 1) return fail("Number of channels was invalid\n");
    ogg_int64_t raw = ov_raw_total(decoder, -1);
    // OV_EINVAL is negative, so it has to be tested before the check for an empty stream. The
    // library also returns it for a source that cannot seek, which is therefore refused here.
    if (raw == OV_EINVAL) return fail("Failed to read the length of the encoded stream\n");
    if (raw < 1) return fail("Encoded stream contained no data\n");
    ogg_int64_t frames = ov_pcm_total(decoder, -1);
    if (frames == OV_EINVAL) return fail("Failed to read the length of the decoded stream\n");
    if (frames < 1) return fail("Decoded stream contained no data\n");
    info->sampleRate = static_cast<int32_t>(std::min<long>(vi->rate, std::numeric_limits<int32_t>::max()));
    info->channels = vi->channels;
    // In seconds: 88,200 frames at 44,100 a second give 2.0. The rate was checked to be at least
    // 1, so this does not divide by zero.
    info->duration = static_cast<double>(frames) / static_cast<double>(info->sampleRate);
    if (encodedSize != nullptr) *encodedSize = raw;
    if (total != nullptr) *total = frames;
    return true;
}

// ---- CompressedAudioStream ----------------------------------------------------------------------

CompressedAudioStream::CompressedAudioStream(const void* data, int64_t size)
    : m_source(data), m_encodedSize(size), m_dataSize(size) {}

void CompressedAudioStream::Close() {
    if (IsOpen()) ReleaseDecoder();
    // Failed streams become closed too, and since Open works only from the closed state, a stream
    // must pass through here before it can be opened again.
    m_state = Stream_Closed;
}

void CompressedAudioStream::SetError(const char* message) {
    if (IsOpen()) ReleaseDecoder();
    m_state = Stream_Failed;
    m_error = message != nullptr ? message : "";
}

int64_t CompressedAudioStream::SecondsToFrame(double seconds) const {
    // Cuts toward zero, so a tiny negative time becomes frame 0: -0.00001 s at 44,100 is -0.441,
    // which is cut to 0.
    double frame = std::trunc(static_cast<double>(m_info.sampleRate) * seconds);
    // Not only a NaN argument ends here: an infinite time multiplied by a rate of 0 is NaN as
    // well.
    if (std::isnan(frame)) return 0;
    // 2^63 as a double: anything at or past it does not fit.
    constexpr double kLimit = 9223372036854775808.0;
    if (frame >= kLimit) return std::numeric_limits<int64_t>::max();
    // Strictly below, as -2^63 itself still fits in 64 bits.
    if (frame < -kLimit) return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(frame);
}

void CompressedAudioStream::SetLoopStart(double seconds) {
    int64_t frame = SecondsToFrame(seconds);
    if (frame >= m_total) {
        m_loopStart = std::max<int64_t>(m_total - 1, 0);
    } else if (frame < 0) {
        m_loopStart = 0;
    } else if (frame >= m_loopEnd) {
        // A start at or past the loop end is moved to the frame before it: with the end at 400, a
        // start of 500 becomes 399.
        m_loopStart = std::max<int64_t>(m_loopEnd - 1, 0);
    } else {
        m_loopStart = frame;
    }
    CheckEnded();
}

void CompressedAudioStream::SetLoopEnd(double seconds) {
    int64_t frame = SecondsToFrame(seconds);
    // Frame 0 stands for the end of the data, so an end of 0 seconds, or of less than one frame,
    // loops up to the last frame.
    if (frame == 0 || frame > m_total) {
        m_loopEnd = m_total;
    } else if (frame < 0) {
        m_loopEnd = 1;
    } else if (m_loopStart >= frame) {
        // Keeps the loop at least one frame long: with the start at 500, an end of 300 becomes
        // 501, though not past the data.
        m_loopEnd = std::min(m_loopStart + 1, m_total);
    } else {
        m_loopEnd = frame;
    }
    CheckEnded();
}

void CompressedAudioStream::SetLoop(bool looping) {
    m_looping = looping;
    CheckEnded();
}

// Called after each change of loop or position, since either may give an ended stream something to
// decode again. With 1,000 frames, a seek back to 400 revives it, while one left at 1,000 stays
// ended. Failed and closed streams are not touched.
void CompressedAudioStream::CheckEnded() {
    if (m_state != Stream_Ended) return;
    bool inLoop = m_looping && m_loopStart <= m_position && m_position < m_loopEnd;
    if (m_position < m_total || inLoop) m_state = Stream_Decoding;
}

// ---- VorbisStream -------------------------------------------------------------------------------

void VorbisStream::ReleaseDecoder() {
    // Also runs the close callback of the source: a host file is closed by it, while memory is
    // left to its owner.
    ov_clear(&m_decoder);
}

void VorbisStream::Opened() {
    m_state = Stream_Decoding;
    int64_t encoded = 0;
    int64_t total = 0;
    // On failure ReadInfo has already put the stream into the failed state through SetError, so
    // there is nothing more to do here.
    if (!VorbisStream_ReadInfo(&m_decoder, &m_info, this, &encoded, &total)) return;
    m_encodedSize = encoded;
    m_total = total;
    // Replaces any loop end set earlier, so a loop end has to be set after the stream has opened.
    m_loopEnd = total;
    m_position = ov_pcm_tell(&m_decoder);
}

// Appends 16-bit samples to the chunk until less than a frame is free, the data ends or the
// decoder fails. The chunk may hold good data even when the stream has ended or failed on the way,
// so the caller has to look at both.
void VorbisStream::Decode(StreamChunk* target) {
    if (m_state != Stream_Decoding) return;
    const uint32_t frameBytes = static_cast<uint32_t>(m_info.channels) * kBytesPerSample;
    target->SetFormat(m_info.sampleRate, m_info.channels, kBytesPerSample);
    // Notes which stream frame the next frame in the chunk is, so that a place in the chunk can be
    // turned back into a place in the sound. The divisor is at least 2, since opening refuses
    // streams without channels.
    target->AddPosition(target->Used() / frameBytes, m_position);
    // Whole frames only: the decoder refuses a request smaller than one frame.
    while (target->Free() >= frameBytes) {
        // ov_read takes its length as an int, hence the limit. The division rounds down to whole
        // frames: 16,384 free bytes of stereo are 4,096 frames.
        int64_t frames = std::min<int64_t>(target->Free(), std::numeric_limits<int>::max()) / frameBytes;
        // Inside the loop a read stops exactly at its end: at frame 900 with the end at 1,000, at
        // most 100 frames are asked for. Otherwise sound from behind the loop would get into the
        // chunk.
        if (m_looping && m_loopStart <= m_position && m_position < m_loopEnd) {
            frames = std::min(frames, m_loopEnd - m_position);
        }
        int section = 0;
        // The last arguments ask for little-endian, 2-byte, signed samples. ov_read may return far
        // less than asked for, which is why the loop goes on until the chunk is full.
        long got = ov_read(&m_decoder, reinterpret_cast<char*>(target->WritePointer()),
                           static_cast<int>(frames * frameBytes), 0, kBytesPerSample, 1, &section);
        if (got == 0) {
            m_state = Stream_Ended;
            return;
        }
        // Any negative result fails the stream, even OV_HOLE, after which the library itself could
        // go on decoding.
        if (got < 0) {
            SetError(VorbisStream_ErrorText(static_cast<int>(got)));
            return;
        }
        target->Advance(static_cast<uint32_t>(got));
        int64_t previous = m_position;
        m_position = ov_pcm_tell(&m_decoder);
        // Jumps back only when this read crossed the loop end. A stream already past the end,
        // after a seek for example, plays on to the end of its data.
        if (m_looping && previous < m_loopEnd && m_position >= m_loopEnd) {
            int failure = ov_pcm_seek(&m_decoder, m_loopStart);
            if (failure != 0) {
                SetError(VorbisStream_ErrorText(failure));
                return;
            }
            m_position = ov_pcm_tell(&m_decoder);
            // A second mark in the same chunk: the frames from here on come from the loop start
            // and do not follow the ones before them.
            target->AddPosition(target->Used() / frameBytes, m_position);
        }
    }
}

void VorbisStream::Seek(double seconds) {
    if (!IsOpen()) return;
    // Held to the data, as the decoder refuses frames outside it and a refused seek fails the stream.
    int64_t frame = std::clamp<int64_t>(SecondsToFrame(seconds), 0, m_total);
    // Saves a needless decoder seek. An ended stream asked to go to its very end stays ended.
    if (frame == m_position) return;
    int failure = ov_pcm_seek(&m_decoder, frame);
    if (failure != 0) {
        SetError(VorbisStream_ErrorText(failure));
        return;
    }
    m_position = ov_pcm_tell(&m_decoder);
    // A stream that had ended decodes again if the new position is before the end of the data.
    CheckEnded();
}

// ---- VorbisMemoryStream -------------------------------------------------------------------------

size_t VorbisMemoryStream::Read(void* destination, size_t size, size_t count, void* self) {
    // The decoder hands back the pointer given to ov_open_callbacks, which for memory streams is
    // the stream itself.
    auto* stream = static_cast<VorbisMemoryStream*>(self);
    int64_t left = std::max<int64_t>(stream->m_dataSize - stream->m_readPosition, 0);
    // size x count in 64 bits: the decoder asks for small blocks, but a product past the data is
    // what counts, and it must not wrap.
    uint64_t wanted =
        count != 0 && size > UINT64_MAX / count ? UINT64_MAX : static_cast<uint64_t>(size) * count;
    // At most what is left: with 100 bytes to go, a request for 8,500 gives 100, and the next one
    // gives 0, which the decoder takes as the end.
    int64_t n = static_cast<int64_t>(std::min<uint64_t>(wanted, static_cast<uint64_t>(left)));
    if (n > 0) {
        std::memcpy(destination, static_cast<const uint8_t*>(stream->m_source) + stream->m_readPosition,
                    static_cast<size_t>(n));
    }
    stream->m_readPosition += n;
    // Counted in bytes, not in items as fread counts them; the two agree for the item size of 1
    // that vorbisfile uses.
    return static_cast<size_t>(n);
}

int VorbisMemoryStream::SeekTo(void* self, ogg_int64_t offset, int whence) {
    auto* stream = static_cast<VorbisMemoryStream*>(self);
    int64_t base = 0;
    switch (whence) {
    case SEEK_SET:
        base = 0;
        break;
    case SEEK_CUR:
        base = stream->m_readPosition;
        break;
    case SEEK_END:
        base = stream->m_dataSize;
        break;
    default:
        return -1;
    }
    int64_t target = 0;
    // A sum that overflows is replaced by a target just outside the data, so that the checks below
    // refuse it like any other.
    if (__builtin_add_overflow(base, offset, &target)) target = offset < 0 ? -1 : stream->m_dataSize + 1;
    // Exactly the end is allowed, as vorbisfile seeks there to learn the length. In 100 bytes, a
    // target of 110 moves the position to 100 and returns -1.
    if (target > stream->m_dataSize) {
        stream->m_readPosition = stream->m_dataSize;
        return -1;
    }
    if (target < 0) {
        stream->m_readPosition = 0;
        return -1;
    }
    stream->m_readPosition = target;
    return 0;
}

// The memory belongs to whoever made the stream, so closing the decoder frees nothing.
int VorbisMemoryStream::CloseSource(void*) {
    return 0;
}

long VorbisMemoryStream::Tell(void* self) {
    return static_cast<long>(static_cast<VorbisMemoryStream*>(self)->m_readPosition);
}

void VorbisMemoryStream::Open() {
    if (m_state != Stream_Closed) return;
    m_state = Stream_Opening;
    m_readPosition = 0;
    static constexpr ov_callbacks kCallbacks = {Read, SeekTo, CloseSource, Tell};
    // The decoder keeps this pointer for its callbacks, so the stream must stay at its address,
    // and the data must stay valid, while it is open.
    int failure = ov_open_callbacks(this, &m_decoder, nullptr, 0, kCallbacks);
    if (failure != 0) {
        SetError(VorbisStream_ErrorText(failure));
        return;
    }
    Opened();
}

// ---- VorbisFileStream ---------------------------------------------------------------------------

int VorbisFileStream::OnOpened(void* file, void* self) {
    auto* stream = static_cast<VorbisFileStream*>(self);
    int failure = ov_open_callbacks(file, &stream->m_decoder, nullptr, 0, Vorbis_HostFileCallbacks());
    if (failure != 0) {
        // A decoder that did not open leaves its source to the caller.
        g_QxALHost.file.Close(file);
        stream->SetError(VorbisStream_ErrorText(failure));
        return failure;
    }
    // From here on the decoder owns the file, and it is closed when the decoder is released.
    stream->m_source = file;
    stream->Opened();
    return 0;
}

int VorbisFileStream::OnFailed(void* self) {
    static_cast<VorbisFileStream*>(self)->SetError("Failed to open file stream");
    return -1;
}

void VorbisFileStream::Open() {
    if (m_state != Stream_Closed) return;
    m_state = Stream_Opening;
    // The outcome comes through OnOpened or OnFailed, with this stream as context; until one of
    // them runs the state stays at opening. The stream must therefore live until the host has
    // answered.
    g_QxALHost.file.Open(m_path.c_str(), this, OnOpened, OnFailed);
}

// ---- Whole sounds -------------------------------------------------------------------------------

bool Vorbis_GetInfoFromMemory(const void* data, int64_t size, StreamInfo* info) {
    VorbisMemoryStream stream(data, size);
    stream.Open();
    // Open returns nothing, so the state tells whether it worked: any state but decoding means the
    // header or the lengths were refused.
    if (stream.GetState() != Stream_Decoding) {
        QxAL_Log(QxALLog_Error, "%s", stream.GetError().c_str());
        return false;
    }
    *info = stream.GetInfo();
    stream.Close();
    return true;
}

namespace {

struct FileInfoRequest {
    StreamInfo* info;
    bool found;
};

int InfoFileOpened(void* file, void* context) {
    auto* request = static_cast<FileInfoRequest*>(context);
    OggVorbis_File decoder{};
    int failure = ov_open_callbacks(file, &decoder, nullptr, 0, Vorbis_HostFileCallbacks());
    if (failure != 0) {
        g_QxALHost.file.Close(file);
        QxAL_Log(QxALLog_Error, "Error: Failed to open file stream: %s", VorbisStream_ErrorText(failure));
        return failure;
    }
    StreamInfo read;
    // Without a stream a failure is logged and the decoder stays open, so ov_clear below is needed
    // in both cases. It closes the file as well.
    request->found = VorbisStream_ReadInfo(&decoder, &read, nullptr);
    if (request->found) *request->info = read;
    ov_clear(&decoder);
    return 0;
}

int InfoFileFailed(void*) {
    QxAL_Log(QxALLog_Error, "Error: Failed to open file stream\n");
    return -1;
}

} // namespace

bool Vorbis_GetInfoFromFile(const char* path, StreamInfo* info) {
    FileInfoRequest request{info, false};
    // The request lives on this stack frame and is read right after the call, so the host has to
    // run one of the two callbacks before Open returns.
    g_QxALHost.file.Open(path, &request, InfoFileOpened, InfoFileFailed);
    return request.found;
}

// Decodes a whole sound into one block of exactly its size. The chunk goes to the caller, who
// gives it back with Vorbis_FreeDecoded; null means that nothing is left allocated.
StreamChunk* Vorbis_DecodeMemory(const void* data, int64_t size) {
    VorbisMemoryStream stream(data, size);
    stream.Open();
    if (stream.GetState() != Stream_Decoding) {
        QxAL_Log(QxALLog_Error, "%s", stream.GetError().c_str());
        return nullptr;
    }
    // The decoded length comes from the data: bounded before anything is allocated for it.
    const int64_t total = stream.GetTotal();
    uint32_t bytes = 0;
    if (!Vorbis_DecodedSize(stream.GetInfo().channels, total, &bytes)) {
        QxAL_Log(QxALLog_Error,
                 "Error: Decoded sound of %lld frames in %d channels is too large to hold in memory\n",
                 static_cast<long long>(total), stream.GetInfo().channels);
        stream.Close();
        return nullptr;
    }
    auto* block = static_cast<uint8_t*>(QxAL_Alloc(bytes));
    if (block == nullptr) {
        QxAL_Log(QxALLog_Error, "Error: Could not allocate %u bytes for a decoded sound\n", bytes);
        stream.Close();
        return nullptr;
    }
    auto* decoded = new StreamChunk;
    // Buffer id 0, as this chunk only holds samples and is not tied to an audio buffer.
    decoded->Init(block, bytes, 0);
    // One call is enough, since Decode goes on until the chunk has no room for another frame. The
    // block fits the sound exactly, so it normally stops there, before the decoder reports the
    // end.
    stream.Decode(decoded);
    if (stream.GetState() == Stream_Failed) {
        QxAL_Log(QxALLog_Error, "%s", stream.GetError().c_str());
        Vorbis_FreeDecoded(decoded);
        return nullptr;
    }
    // A length that does not match is only logged, and the caller still gets what was decoded.
    if (decoded->Free() != 0 || stream.GetPosition() != total) {
        QxAL_Log(QxALLog_Warning, "Warning: Memory stream did not finish where expected\n");
    }
    stream.Close();
    return decoded;
}

bool Vorbis_DecodedSize(int channels, int64_t frames, uint32_t* bytes) {
    if (channels < 1 || frames < 1) return false;
    const int64_t frameBytes = static_cast<int64_t>(channels) * kBytesPerSample;
    // Divides instead of multiplying, so that a huge frame count cannot overflow the test. Stereo
    // has 4 bytes a frame, which allows 536,870,911 frames, about 3.4 hours at 44,100 a second.
    if (frames > std::numeric_limits<int32_t>::max() / frameBytes) return false;
    *bytes = static_cast<uint32_t>(frames * frameBytes);
    return true;
}

void Vorbis_FreeDecoded(StreamChunk* decoded) {
    if (decoded == nullptr) return;
    // The block was allocated apart from the chunk, so it is freed first, while the chunk can
    // still say where it is. Chunks of a BufferQueue must not come here, as they share one block.
    QxAL_Free(decoded->Data());
    delete decoded;
}
