// Ogg Vorbis decoding: VorbisMemoryStream::Decode filling 16 KiB stream chunks over 60 s of stereo
// 44.1 kHz, beside the peer a reader would compare it with, a straight ov_read loop over the same
// bytes into the same 16 KiB block; and 64 decode tasks of 5 s each on the four decode workers, with
// this thread playing every source's side of the chunk queues. The "realtime" counter is seconds of
// audio decoded per second of wall time. The sounds are encoded by sox when the program starts.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <vorbis/vorbisfile.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "QxAL/src/CompressedAudioStream.h"
#include "QxAL/src/DecodeTask.h"
#include "QxAL/src/QxAL.h"
#include "QxAL/src/QxOpenAL/QxOpenAL.h"
#include "support/BenchMain.h"

namespace {

constexpr int kRate = 44100;
constexpr int kLongSeconds = 60;
constexpr int kTaskSeconds = 5;
constexpr int kTasks = 64;
// Holds 4,096 frames of 16-bit stereo at 4 bytes each, about 93 ms at 44.1 kHz.
constexpr uint32_t kChunkBytes = 16384;

const BenchSetUp kHost([] {
    QxAL_SetAllocatorFunctions(nullptr);
    QxAL_SetFileFunctions(nullptr);
    QxAL_SetLogFunction(nullptr);
    QxAL_SetMutexFunctions(nullptr);
    QxAL_SetThreadFunctions(nullptr);
});

// seconds of a stereo sine encoded by sox; the program ends when sox cannot make it.
std::vector<uint8_t> EncodeWithSox(int seconds) {
    // A writable array, because mkstemp replaces the X characters in place. Only the unique name
    // is needed, so the descriptor is closed and sox writes to the path itself.
    char path[] = "/tmp/audio_decode_bench_XXXXXX";
    int fd = mkstemp(path);
    if (fd < 0) std::abort();
    close(fd);
    // The temporary name has no extension, so -t vorbis has to name the format. The two sines go
    // one to each channel, 440 Hz and 660 Hz.
    const std::string command = "sox -n -r " + std::to_string(kRate) + " -c 2 -t vorbis " + path + " synth " +
                                std::to_string(seconds) + " sine 440 sine 660 vol 0.5 2>/dev/null";
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "audio_decode_bench: sox could not encode the sound\n");
        std::exit(1);
    }
    std::vector<uint8_t> bytes;
    if (FILE* file = std::fopen(path, "rb")) {
        uint8_t block[65536];
        size_t n;
        while ((n = std::fread(block, 1, sizeof block, file)) > 0)
            bytes.insert(bytes.end(), block, block + n);
        std::fclose(file);
    }
    std::remove(path);
    return bytes;
}

// Encoded on the first call and kept for the rest of the run. Callers fetch it before their timed
// loop, so sox's work is not measured.
const std::vector<uint8_t>& LongSound() {
    static const std::vector<uint8_t> bytes = EncodeWithSox(kLongSeconds);
    return bytes;
}

const std::vector<uint8_t>& TaskSound() {
    static const std::vector<uint8_t> bytes = EncodeWithSox(kTaskSeconds);
    return bytes;
}

void BM_Decode_VorbisMemoryStream(benchmark::State& state) {
    const std::vector<uint8_t>& data = LongSound();
    std::vector<uint8_t> block(kChunkBytes);
    int64_t frames = 0;
    for (auto _ : state) {
        VorbisMemoryStream stream(data.data(), static_cast<int64_t>(data.size()));
        stream.Open();
        StreamChunk chunk;
        chunk.Init(block.data(), kChunkBytes, 0);
        // The stream's own state ends the loop. Resetting the chunk lets every decode refill the
        // same block.
        while (stream.GetState() == Stream_Decoding) {
            chunk.Reset();
            stream.Decode(&chunk);
            // Four bytes make one stereo frame, so a full chunk adds 4,096.
            frames += chunk.Used() / 4;
        }
        benchmark::DoNotOptimize(block.data());
        stream.Close();
    }
    // Frames over the rate are seconds of audio, and kIsRate divides them by the elapsed time,
    // which UseRealTime makes wall time. Ten passes over 60 s finished in 2 s read as 300.
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Decode_VorbisMemoryStream)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peer: the decoder's own calls with the plainest memory callbacks.
struct Cursor {
    const std::vector<uint8_t>* data;
    // Stays between 0 and the data's size; the read clamps to what is left and the seek refuses
    // anything outside.
    size_t position;
};
// Returns bytes, which equals the item count fread would give when size is 1. At the end of the
// data it returns 0, which the decoder takes as end of file.
size_t CursorRead(void* out, size_t size, size_t count, void* source) {
    auto* c = static_cast<Cursor*>(source);
    size_t n = std::min(size * count, c->data->size() - c->position);
    std::memcpy(out, c->data->data() + c->position, n);
    c->position += n;
    return n;
}
int CursorSeek(void* source, ogg_int64_t offset, int whence) {
    auto* c = static_cast<Cursor*>(source);
    int64_t base = whence == SEEK_SET   ? 0
                   : whence == SEEK_CUR ? static_cast<int64_t>(c->position)
                                        : static_cast<int64_t>(c->data->size());
    // An offset equal to the size is allowed, because the decoder finds the length by seeking to
    // the end and asking for the position.
    if (base + offset < 0 || base + offset > static_cast<int64_t>(c->data->size())) return -1;
    c->position = static_cast<size_t>(base + offset);
    return 0;
}
long CursorTell(void* source) {
    return static_cast<long>(static_cast<Cursor*>(source)->position);
}

void BM_Decode_OvReadLoop(benchmark::State& state) {
    const std::vector<uint8_t>& data = LongSound();
    std::vector<char> block(kChunkBytes);
    int64_t frames = 0;
    // The close callback is null: the bytes belong to the static vector, so ov_clear has nothing
    // to close.
    const ov_callbacks callbacks = {CursorRead, CursorSeek, nullptr, CursorTell};
    for (auto _ : state) {
        Cursor cursor{&data, 0};
        OggVorbis_File file;
        if (ov_open_callbacks(&cursor, &file, nullptr, 0, callbacks) != 0) std::abort();
        int section = 0;
        size_t used = 0;
        for (;;) {
            long got =
                ov_read(&file, block.data() + used, static_cast<int>(kChunkBytes - used), 0, 2, 1, &section);
            // Zero is the end of the stream; a negative value is an error and stops the loop too.
            if (got <= 0) break;
            used += static_cast<size_t>(got);
            frames += got / 4;
            // Starts the block over once not even one frame fits. At 16,380 bytes a last frame
            // still fits; at 16,384 the next call would offer no space, and its zero result would
            // look like the end.
            if (used + 4 > kChunkBytes) used = 0;
        }
        benchmark::DoNotOptimize(block.data());
        ov_clear(&file);
    }
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_Decode_OvReadLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

// 64 streams at once on the workers; this thread plays every source's side of the queues.
void BM_DecodeTasks_FourWorkers(benchmark::State& state) {
    const std::vector<uint8_t>& data = TaskSound();
    ALCcontext_struct* context = QxOpenAL::CreateContext(nullptr);
    QxOpenAL::MakeContextCurrent(context);
    std::vector<int> sources(kTasks);
    QxOpenAL::alGenSources(kTasks, sources.data());
    int64_t frames = 0;
    {
        // This scope destroys the manager first and then the pool, both before the context is
        // destroyed below.
        BufferQueuePool pool;
        DecodeTaskManager manager(1);
        // 44,100 * 5 = 220,500 frames, so at least 54 chunks for each task.
        const int64_t perTask = int64_t{kRate} * kTaskSeconds;
        for (auto _ : state) {
            std::vector<DecodeTask*> tasks;
            std::vector<int64_t> played(kTasks, 0);
            for (int i = 0; i < kTasks; ++i) {
                QxOpenAL::alSourcei(sources[i], QxOpenAL::AL_SOURCE_TYPE, QxOpenAL::AL_STREAMING);
                // The number 500000 + i identifies the voice; the close message below must use the
                // same one.
                DecodeVoiceSettings voice{sources[i], 500000 + i, false, 0.0, 0.0, 0.0};
                DecodeSoundSource sound;
                sound.data = data.data();
                sound.size = static_cast<int64_t>(data.size());
                tasks.push_back(DecodeTask::Create(pool, voice, sound));
                manager.Submit(tasks.back());
            }
            int done = 0;
            while (done < kTasks) {
                bool any = false;
                for (int i = 0; i < kTasks; ++i) {
                    // Skipping sources that have played out keeps each from being counted in done
                    // twice.
                    if (played[i] >= perTask) continue;
                    while (StreamChunk* chunk = tasks[i]->GetQueue()->TakeFilled()) {
                        any = true;
                        played[i] += chunk->Used() / 4;
                        // Hands the buffer back so that the queue can be filled again; its frames
                        // must be counted before this.
                        tasks[i]->GetQueue()->ReturnById(chunk->BufferId());
                    }
                    if (played[i] >= perTask) ++done;
                }
                // Sleeps only after a round in which no source had a chunk, so this thread does
                // not spin against the workers for processor time.
                if (!any) usleep(200);
            }
            for (int i = 0; i < kTasks; ++i) {
                frames += played[i];
                manager.PostMessage(500000 + i, DecodeCommand_Close, 1);
                // Detaches the queue from the source before the task it was obtained from is
                // deleted.
                QxOpenAL::SetSourcePointer(sources[i], QxOpenAL::SOURCE_BUFFER_QUEUE, nullptr);
            }
            std::vector<DecodeTask*> finished;
            // Closing is asynchronous, so this polls until every task has been reported finished.
            // The list builds up over the calls, and only then are the tasks deleted. This wait
            // counts towards the measured time.
            while (finished.size() < tasks.size()) {
                manager.CollectFinished(&finished);
                if (finished.size() < tasks.size()) usleep(200);
            }
            for (DecodeTask* task : finished) delete task;
        }
    }
    state.counters["realtime"] =
        benchmark::Counter(static_cast<double>(frames) / kRate, benchmark::Counter::kIsRate);
    QxOpenAL::DestroyContext(context);
}
BENCHMARK(BM_DecodeTasks_FourWorkers)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace
