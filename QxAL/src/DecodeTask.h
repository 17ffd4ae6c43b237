// Streams decoded while they play: one DecodeTask per playing compressed sound fills its BufferQueue's
// free chunks from its stream; four DecodeWorkers run the tasks, each on a thread of its own started
// through the host thread table; the DecodeTaskManager creates and steers them. The game thread
// creates and submits tasks, posts commands to them by sound id (loop settings, seeks, close), pauses
// and resumes the workers and collects finished tasks every library tick.
//
// Ownership: a task owns its stream and holds one reference to its queue; a worker owns the tasks in
// its lists until CollectFinished hands finished ones to the caller, who destroys them.
// Threads: each worker's lock guards its three lists and its message FIFO (one worker lock at a time);
// the manager's lock pairs with its condition variable for pausing and the workers' idle waits. No lock
// is held while decoding. A task's commands and stream are its worker's alone once submitted.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "QxAL/src/BufferQueue.h"
#include "QxAL/src/CompressedAudioStream.h"
#include "QxAL/src/QxALInternal.h"

enum DecodeCommandType : int32_t {
    DecodeCommand_Loop = 0,      // loop flag in the value's low byte
    DecodeCommand_LoopStart = 1, // seconds, a double
    DecodeCommand_LoopEnd = 2,   // seconds, a double
    DecodeCommand_Seek = 3,      // seconds, a double
    DecodeCommand_Close = 4,     // stop decoding; the value is not read
};

// A command: its type and 8 bytes of value (a double stored as its bytes, or a flag).
struct DecodeCommand {
    int32_t type = 0;
    uint64_t value = 0;

    static DecodeCommand Seconds(int32_t type, double seconds) {
        DecodeCommand command{type, 0};
        std::memcpy(&command.value, &seconds, sizeof seconds);
        return command;
    }
    double AsSeconds() const {
        double seconds = 0.0;
        std::memcpy(&seconds, &value, sizeof seconds);
        return seconds;
    }
    bool operator==(const DecodeCommand&) const = default;
};

// What the play path knows of the voice that plays the stream.
struct DecodeVoiceSettings {
    int source = 0; // the core source that plays the chunks
    int soundId = 0;
    bool loop = false;
    double startPosition = -1.0; // seconds; -1 starts at the sound's own track position
    double loopStart = 0.0;
    double loopEnd = 0.0;
};

// What the play path knows of the sound: a file on disk, or its data in memory.
struct DecodeSoundSource {
    bool fromFile = false;
    const char* path = nullptr;
    const void* data = nullptr;
    int64_t size = 0;
    double trackPosition = 0.0;
    const char* name = nullptr; // given to the queue's audio buffers
};

enum DecodeTaskState : int32_t {
    DecodeTask_Created = 0,
    DecodeTask_Opening = 1,
    DecodeTask_Decoding = 2,
    DecodeTask_Finished = 3,
    DecodeTask_Failed = 4,
};

class DecodeTask {
public:
    // Takes a queue from the pool (the task's reference), names its buffers after the sound, makes the
    // stream, attaches the queue to the voice's source (the source's reference), and queues the loop
    // flag, loop start, loop end and, when the voice starts inside the sound, a seek.
    static DecodeTask* Create(BufferQueuePool& pool, const DecodeVoiceSettings& voice,
                              const DecodeSoundSource& sound);
    // Closes the stream and lets go of the queue.
    ~DecodeTask();
    DecodeTask(const DecodeTask&) = delete;
    DecodeTask& operator=(const DecodeTask&) = delete;

    // One step on the task's worker: open, then apply commands and fill every free chunk.
    void Step();
    bool IsFinished() const { return GetState() >= DecodeTask_Finished; }
    int32_t GetState() const { return m_state.load(std::memory_order_acquire); }
    int32_t GetSoundId() const { return m_soundId; }
    const std::string& GetError() const { return m_stream->GetError(); }

    void AddCommand(const DecodeCommand& command) { m_commands.push_back(command); }
    const std::deque<DecodeCommand>& GetCommands() const { return m_commands; }
    BufferQueue* GetQueue() const { return m_queue; }
    CompressedAudioStream* GetStream() const { return m_stream.get(); }

private:
    DecodeTask(BufferQueue* queue, int32_t soundId) : m_queue(queue), m_soundId(soundId) {}
    void Apply(const DecodeCommand& command);
    void Fill();

    std::unique_ptr<CompressedAudioStream> m_stream;
    BufferQueue* m_queue;
    std::atomic<int32_t> m_state{DecodeTask_Created};
    std::deque<DecodeCommand> m_commands;
    int32_t m_soundId;
};

class DecodeTaskManager;

class DecodeWorker {
public:
    // With threaded on, the worker's thread starts at once.
    DecodeWorker(DecodeTaskManager* manager, bool threaded);
    // Asks the thread to stop, joins it and destroys every task of the three lists.
    ~DecodeWorker();
    DecodeWorker(const DecodeWorker&) = delete;
    DecodeWorker& operator=(const DecodeWorker&) = delete;

    // Adopts the incoming tasks, hands the posted messages to their tasks, and steps each active task,
    // moving finished ones to the finished list.
    void Step();

    // Under the worker's lock: the tasks active and incoming together.
    size_t Load();
    void AddIncoming(DecodeTask* task);
    enum class PostResult { Queued, Finished, Unknown };
    PostResult Post(int32_t soundId, const DecodeCommand& command);
    void TakeFinished(std::vector<DecodeTask*>* out);
    // The commands posted for the sound that the worker has not handed to its task yet, oldest first.
    std::vector<DecodeCommand> PendingCommands(int32_t soundId);
    // Whether a thread runs this worker (it acknowledges pauses then).
    bool HasThread() const { return m_thread != nullptr; }
    bool IsStopping() const { return m_stopping.load(); }
    // Set under the manager's lock, so that a worker waiting on it cannot miss the wake-up.
    void RequestStop() { m_stopping.store(true); }

private:
    struct Message {
        int32_t soundId;
        DecodeCommand command;
    };
    static void ThreadMain(void* self);
    void Run();

    DecodeTaskManager* m_manager;
    QxALThread m_thread = nullptr;
    QxALMutex m_lock = nullptr;
    std::vector<DecodeTask*> m_active;
    std::vector<DecodeTask*> m_incoming;
    std::vector<DecodeTask*> m_finished;
    std::deque<Message> m_messages;
    std::atomic<bool> m_stopping{false};
};

class DecodeTaskManager {
public:
    static constexpr int kWorkers = 4;
    static constexpr int64_t kStepNanoseconds = 16000000;

    // threaded 1: each worker runs on a thread of its own (the library's setting); 0: no threads, and
    // StepInline runs the workers on the caller's thread.
    explicit DecodeTaskManager(int threaded = 1);
    ~DecodeTaskManager();
    DecodeTaskManager(const DecodeTaskManager&) = delete;
    DecodeTaskManager& operator=(const DecodeTaskManager&) = delete;

    // Destroys every worker with its tasks; StartWorkers makes workers until there are four.
    void StopWorkers();
    void StartWorkers();

    // The task goes to the worker with the fewest active and incoming tasks, the earlier one on a tie.
    // False, with the task still the caller's, while the workers are stopped.
    bool Submit(DecodeTask* task);
    // Hands the command to the task of the sound: queued for its next step; a finished task's is
    // dropped with a warning, an unknown sound's with an error.
    void PostMessage(int32_t soundId, int32_t type, uint64_t value);
    void PostMessage(int32_t soundId, const DecodeCommand& command) {
        PostMessage(soundId, command.type, command.value);
    }
    // Returns once every worker thread waits at its pause point.
    void Pause();
    void Resume();
    // Every worker's commands for the sound not yet handed to its task (while paused, all that were
    // posted since the pause).
    std::vector<DecodeCommand> PendingCommands(int32_t soundId);
    // Moves every worker's finished tasks to the end of out.
    void CollectFinished(std::vector<DecodeTask*>* out);
    // The library's sub-tick: nothing with threaded workers; otherwise every worker's step, in order.
    void StepInline();

    int WorkerCount() const { return static_cast<int>(m_workers.size()); }
    DecodeWorker* Worker(int index) { return m_workers[static_cast<size_t>(index)].get(); }
    bool IsPaused() const { return m_paused.load() != 0; }
    int64_t PauseAcknowledgements() const { return m_pauseAcknowledgements.load(); }
    // Pauses and resumes requested so far.
    int64_t PauseCount() const { return m_pauseCount.load(); }
    int64_t ResumeCount() const { return m_resumeCount.load(); }

    // The workers' side of pausing and idling.
    void PausePoint(DecodeWorker* worker);
    void IdleWait(DecodeWorker* worker, int64_t deadlineNanoseconds);
    void WakeForStop(DecodeWorker* worker);

private:
    // The condition variable's lock: the host mutex, so that the pause handshake and the idle waits
    // share the manager's one lock.
    struct HostLock {
        QxALMutex mutex;
        void lock() { QxALMutex_Lock(mutex); }
        void unlock() { QxALMutex_Unlock(mutex); }
    };
    int ThreadCount() const;

    std::vector<std::unique_ptr<DecodeWorker>> m_workers;
    QxALMutex m_lock = nullptr;
    std::condition_variable_any m_wake;
    std::atomic<int64_t> m_pauseAcknowledgements{0};
    std::atomic<uint8_t> m_paused{0};
    uint64_t m_resumes = 0; // under the lock
    std::atomic<int64_t> m_pauseCount{0};
    std::atomic<int64_t> m_resumeCount{0};
    int m_threaded;
};
