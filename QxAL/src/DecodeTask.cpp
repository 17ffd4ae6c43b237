// Decode tasks, their workers and the manager.
#include "QxAL/src/DecodeTask.h"

#include <algorithm>
#include <chrono>
#include <mutex>

namespace {

// Nanoseconds of the steady clock, the clock IdleWait turns the deadline back into, so changes to
// the system time do not disturb the rounds.
int64_t SteadyNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

// ---- DecodeTask ---------------------------------------------------------------------------------

DecodeTask* DecodeTask::Create(BufferQueuePool& pool, const DecodeVoiceSettings& voice,
                               const DecodeSoundSource& sound) {
    auto* task = new DecodeTask(pool.Take(), voice.soundId);
    // The task's own reference, given back in its destructor. Step reads a count below 2 as a sign
    // that the source no longer holds the queue.
    task->m_queue->AddRef();
    task->m_queue->NameBuffers(sound.name);
    if (sound.fromFile) {
        task->m_stream = std::make_unique<VorbisFileStream>(sound.path);
    } else {
        task->m_stream = std::make_unique<VorbisMemoryStream>(sound.data, sound.size);
    }
    QxOpenAL::SetSourcePointer(voice.source, QxOpenAL::SOURCE_BUFFER_QUEUE, task->m_queue);

    // The stream is not open yet and its sample rate, which turns seconds into frames, is unknown.
    // The settings therefore wait as commands, and Step applies them in this order once the stream
    // is open, the seek last.
    task->AddCommand({DecodeCommand_Loop, voice.loop ? 1u : 0u});
    task->AddCommand(DecodeCommand::Seconds(DecodeCommand_LoopStart, voice.loopStart));
    task->AddCommand(DecodeCommand::Seconds(DecodeCommand_LoopEnd, voice.loopEnd));
    // Exactly -1 means the voice gives no start, so the sound's track position counts: -1 with a
    // track position of 2.5 seeks to 2.5 seconds, while a start of 0 with the same track position
    // begins at 0.
    if (voice.startPosition == -1.0 && sound.trackPosition > 0.0) {
        task->AddCommand(DecodeCommand::Seconds(DecodeCommand_Seek, sound.trackPosition));
    } else if (voice.startPosition > 0.0) {
        task->AddCommand(DecodeCommand::Seconds(DecodeCommand_Seek, voice.startPosition));
    }
    return task;
}

DecodeTask::~DecodeTask() {
    // The stream's own destructor leaves its decoder open; a task destroyed mid-stream (workers
    // stopped) must not leak it.
    if (m_stream) m_stream->Close();
    m_queue->Release();
}

void DecodeTask::Apply(const DecodeCommand& command) {
    switch (command.type) {
    case DecodeCommand_Loop:
        // Only the low byte decides: 1 turns looping on, 256 leaves it off.
        m_stream->SetLoop((command.value & 0xFF) != 0);
        break;
    case DecodeCommand_LoopStart:
        m_stream->SetLoopStart(command.AsSeconds());
        break;
    case DecodeCommand_LoopEnd:
        m_stream->SetLoopEnd(command.AsSeconds());
        break;
    case DecodeCommand_Seek:
        m_stream->Seek(command.AsSeconds());
        break;
    case DecodeCommand_Close:
        m_stream->Close();
        break;
    default:
        break; // an unknown command changes nothing
    }
}

// One round of work. The states are tested in sequence, not as alternatives, so a stream that
// opens at once goes from created to filled chunks in a single call, while one that waits for the
// host is polled again on each later round.
void DecodeTask::Step() {
    if (GetState() == DecodeTask_Created) {
        m_state.store(DecodeTask_Opening, std::memory_order_release);
        m_stream->Open();
    }
    if (GetState() == DecodeTask_Opening) {
        int32_t status = m_stream->GetState();
        if (status == Stream_Decoding) m_state.store(DecodeTask_Decoding, std::memory_order_release);
        if (status == Stream_Failed) m_state.store(DecodeTask_Failed, std::memory_order_release);
    }
    if (GetState() == DecodeTask_Decoding) {
        bool applied = false;
        // A stream at its end still counts as open, so a seek can revive it. A close command ends
        // the loop, and the commands behind it stay unapplied.
        while (!m_commands.empty() && m_stream->IsOpen()) {
            DecodeCommand command = m_commands.front();
            m_commands.pop_front();
            Apply(command);
            applied = true;
        }
        // A seek or a loop setting can take an ended stream back before its end: its source must wait
        // for the chunks to come rather than stop when its queue runs dry.
        if (applied && m_stream->GetState() == Stream_Decoding) m_queue->ClearEnded();
        // The source let go: nobody will play what is decoded.
        if (m_stream->IsOpen() && m_queue->RefCount() < 2) m_stream->Close();
        // Filling comes after the commands so that new chunks already follow the latest seek and
        // loop points, and so that a close made just above finishes the task in this same round.
        Fill();
    }
}

// Decodes into free chunks until the queue has none left or the stream stops decoding. Whichever
// way it leaves, no chunk stays in hand: each one taken is either pushed or returned.
void DecodeTask::Fill() {
    int32_t status = m_stream->GetState();
    // A closed or failed stream sends nothing more: its source plays out what it has and stops.
    if (status == Stream_Closed) {
        m_queue->MarkEnded();
        m_state.store(DecodeTask_Finished, std::memory_order_release);
        return;
    }
    if (status == Stream_Failed) {
        m_queue->MarkEnded();
        m_state.store(DecodeTask_Failed, std::memory_order_release);
        return;
    }
    // A stream at its end leaves the task in its decoding state. The task stays ready for a later
    // seek and finishes only when the stream is closed or fails.
    if (status != Stream_Decoding) return;
    StreamChunk* chunk = nullptr;
    for (;;) {
        chunk = m_queue->TakeFree();
        if (chunk == nullptr) return;
        m_stream->Decode(chunk);
        // The chunk is still in hand here, not yet pushed; the code after the loop decides where
        // it goes.
        if (m_stream->GetState() != Stream_Decoding) break;
        m_queue->PushFilled(chunk);
    }
    if (m_stream->GetState() == Stream_Ended) {
        // When the data ran out exactly at the end of the previous chunk, this one received
        // nothing. It goes back to the free ones and the end is marked on the queue itself.
        if (chunk->Used() == 0) {
            m_queue->ReturnFree(chunk);
            m_queue->MarkEnded();
        } else {
            m_queue->PushFilled(chunk, true);
        }
    } else {
        // Whatever a failing decode wrote into the chunk is dropped; chunks pushed earlier remain
        // in the queue.
        m_queue->ReturnFree(chunk);
        if (m_stream->GetState() == Stream_Failed) {
            m_queue->MarkEnded();
            m_state.store(DecodeTask_Failed, std::memory_order_release);
        }
    }
}

// ---- DecodeWorker -------------------------------------------------------------------------------

DecodeWorker::DecodeWorker(DecodeTaskManager* manager, bool threaded) : m_manager(manager) {
    // The lock must exist before the thread starts, since the new thread may enter Step at once.
    QxALMutex_Create(&m_lock);
    if (threaded && QxALThread_Start(&m_thread, ThreadMain, this) != 0) {
        // The host could not start the thread: the worker stays without one rather than waiting for
        // acknowledgements that would never come.
        QxAL_Log(QxALLog_Error, "Error: Could not start a decoding thread\n");
        QxALThread_Join(&m_thread);
    }
}

// The order matters: the stop request lets the thread leave its waits, the join ends its use of
// the lists, and only then are the tasks deleted, without the lock. A task moves from incoming to
// active to finished and sits on one list at a time, so it is deleted once. Tasks taken by
// TakeFinished are no longer the worker's to delete.
DecodeWorker::~DecodeWorker() {
    m_manager->WakeForStop(this);
    QxALThread_Join(&m_thread);
    for (std::vector<DecodeTask*>* list : {&m_active, &m_incoming, &m_finished}) {
        for (DecodeTask* task : *list) delete task;
        list->clear();
    }
    QxALMutex_Destroy(&m_lock);
}

void DecodeWorker::ThreadMain(void* self) {
    static_cast<DecodeWorker*>(self)->Run();
}

void DecodeWorker::Run() {
    while (!m_stopping.load()) {
        m_manager->PausePoint(this);
        // PausePoint also returns when a stop is requested during a pause, so the flag is read
        // again before any work.
        if (m_stopping.load()) break;
        // The deadline counts from the start of the round, after any pause. Time spent in Step
        // shortens the idle wait, and a round that overruns it is followed by the next one without
        // waiting.
        int64_t deadline = SteadyNow() + DecodeTaskManager::kStepNanoseconds;
        Step();
        m_manager->IdleWait(this, deadline);
    }
}

void DecodeWorker::Step() {
    {
        QxALLockGuard hold(m_lock);
        // New tasks join before the messages are handed out; otherwise a message posted right
        // after its sound was submitted would find no task and be lost.
        m_active.insert(m_active.end(), m_incoming.begin(), m_incoming.end());
        m_incoming.clear();
        while (!m_messages.empty()) {
            Message message = m_messages.front();
            // The message leaves the queue whether or not a task matches. One whose sound finished
            // after Post accepted it is dropped here, and with several matches only the first task
            // gets it.
            m_messages.pop_front();
            for (DecodeTask* task : m_active) {
                if (task->GetSoundId() != message.soundId) continue;
                task->AddCommand(message.command);
                break;
            }
        }
    }
    // Only this worker changes its active list, and only under its lock, so walking it unlocked is
    // safe; the other threads read it under the lock.
    for (size_t i = 0; i < m_active.size();) {
        if (HasThread()) {
            // Pausing between tasks means that Pause waits for at most the one task step in
            // progress, not for the whole list.
            m_manager->PausePoint(this);
            if (m_stopping.load()) return;
        }
        DecodeTask* task = m_active[i];
        task->Step();
        if (!task->IsFinished()) {
            ++i;
            continue;
        }
        // Both lists change under one hold of the lock, so Post cannot look between the two steps
        // and find the sound on neither. The lock is not held during the task's step, so callers
        // do not wait for decoding.
        QxALLockGuard hold(m_lock);
        m_finished.push_back(task);
        // The next task slides into this index, so it is not advanced.
        m_active.erase(m_active.begin() + static_cast<ptrdiff_t>(i));
    }
}

size_t DecodeWorker::Load() {
    QxALLockGuard hold(m_lock);
    return m_active.size() + m_incoming.size();
}

void DecodeWorker::AddIncoming(DecodeTask* task) {
    QxALLockGuard hold(m_lock);
    m_incoming.push_back(task);
}

DecodeWorker::PostResult DecodeWorker::Post(int32_t soundId, const DecodeCommand& command) {
    QxALLockGuard hold(m_lock);
    auto hasSound = [soundId](const std::vector<DecodeTask*>& list) {
        return std::any_of(list.begin(), list.end(),
                           [soundId](DecodeTask* t) { return t->GetSoundId() == soundId; });
    };
    // Live tasks are looked at before finished ones: if a sound id has both on this worker, the
    // command goes to the live one.
    if (hasSound(m_active) || hasSound(m_incoming)) {
        m_messages.push_back({soundId, command});
        return PostResult::Queued;
    }
    if (hasSound(m_finished)) return PostResult::Finished;
    return PostResult::Unknown;
}

// Lists only the messages that Step has not yet handed to a task, oldest first; commands already
// inside a task do not appear.
std::vector<DecodeCommand> DecodeWorker::PendingCommands(int32_t soundId) {
    QxALLockGuard hold(m_lock);
    std::vector<DecodeCommand> commands;
    for (const Message& message : m_messages) {
        if (message.soundId == soundId) commands.push_back(message.command);
    }
    return commands;
}

// Passes ownership to the caller, who must delete the tasks; they are appended to what the list
// already holds.
void DecodeWorker::TakeFinished(std::vector<DecodeTask*>* out) {
    QxALLockGuard hold(m_lock);
    out->insert(out->end(), m_finished.begin(), m_finished.end());
    m_finished.clear();
}

// ---- DecodeTaskManager --------------------------------------------------------------------------

DecodeTaskManager::DecodeTaskManager(int threaded) : m_threaded(threaded) {
    m_workers.reserve(kWorkers);
    // Worker threads lock this mutex in their first PausePoint, so it is created before they
    // start. For the same reason the destructor stops the workers before destroying it.
    QxALMutex_Create(&m_lock);
    StartWorkers();
}

DecodeTaskManager::~DecodeTaskManager() {
    StopWorkers();
    QxALMutex_Destroy(&m_lock);
}

void DecodeTaskManager::StopWorkers() {
    // Destroying a worker joins its thread and deletes the tasks it still has. Until StartWorkers
    // runs again, Submit finds no worker and returns false.
    m_workers.clear();
}

void DecodeTaskManager::StartWorkers() {
    while (m_workers.size() < kWorkers)
        m_workers.push_back(std::make_unique<DecodeWorker>(this, m_threaded == 1));
}

// Gives the task to the worker with the fewest active and incoming tasks; a tie goes to the
// earlier one, so loads of 2, 1 and 1 pick the second. On false the task still belongs to the
// caller.
bool DecodeTaskManager::Submit(DecodeTask* task) {
    DecodeWorker* chosen = nullptr;
    size_t least = 0;
    for (auto& worker : m_workers) {
        size_t load = worker->Load();
        if (chosen == nullptr || load < least) {
            chosen = worker.get();
            least = load;
        }
    }
    if (chosen == nullptr) return false;
    chosen->AddIncoming(task);
    return true;
}

void DecodeTaskManager::PostMessage(int32_t soundId, int32_t type, uint64_t value) {
    for (auto& worker : m_workers) {
        switch (worker->Post(soundId, {type, value})) {
        case DecodeWorker::PostResult::Queued:
            return;
        case DecodeWorker::PostResult::Finished:
            QxAL_Log(
                QxALLog_Warning,
                "Warning: Message for sound with id %d was rejected as it has finished and is waiting to "
                "deinitialise\n",
                soundId);
            return;
        case DecodeWorker::PostResult::Unknown:
            break;
        }
    }
    QxAL_Log(QxALLog_Error, "Error: Could not find decoding task for sound with id %d\n", soundId);
}

int DecodeTaskManager::ThreadCount() const {
    int count = 0;
    for (const auto& worker : m_workers) count += worker->HasThread() ? 1 : 0;
    return count;
}

// Returns once every worker thread is parked in PausePoint, so it must not be called from a worker
// thread, which would wait for itself. Pauses do not nest: a second call finds the
// acknowledgements still standing and returns at once, and a single Resume ends both.
void DecodeTaskManager::Pause() {
    HostLock lock{m_lock};
    std::unique_lock<HostLock> hold(lock);
    m_pauseCount.fetch_add(1);
    m_paused.store(1);
    // Cuts short the idle waits, so that resting workers acknowledge now and not at their
    // deadlines.
    m_wake.notify_all();
    // Only workers with a thread acknowledge: without threads there is nothing to wait for.
    const int threads = ThreadCount();
    m_wake.wait(hold, [&] { return m_pauseAcknowledgements.load() >= threads; });
}

void DecodeTaskManager::Resume() {
    HostLock lock{m_lock};
    std::unique_lock<HostLock> hold(lock);
    m_resumeCount.fetch_add(1);
    // The next Pause has to count from zero; with old acknowledgements left it would return while
    // workers were still running.
    m_pauseAcknowledgements.store(0);
    m_paused.store(0);
    ++m_resumes;
    m_wake.notify_all();
}

void DecodeTaskManager::PausePoint(DecodeWorker* worker) {
    HostLock lock{m_lock};
    std::unique_lock<HostLock> hold(lock);
    if (m_paused.load() == 0) return;
    // Every acknowledgement wakes the pausing thread, which counts the workers that have a thread.
    m_pauseAcknowledgements.fetch_add(1);
    m_wake.notify_all();
    // A worker waits for the resume that ends this pause, not for the flag: a pause that follows at
    // once would otherwise keep it waiting without its acknowledgement, which that Resume cleared.
    const uint64_t resumes = m_resumes;
    m_wake.wait(hold, [&] { return m_resumes != resumes || worker->IsStopping(); });
}

void DecodeTaskManager::IdleWait(DecodeWorker* worker, int64_t deadlineNanoseconds) {
    HostLock lock{m_lock};
    std::unique_lock<HostLock> hold(lock);
    const auto deadline =
        std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadlineNanoseconds));
    // Only a pause or a stop ends the wait early. A newly submitted task or message does not, and
    // is picked up in the next round.
    m_wake.wait_until(hold, deadline, [&] { return m_paused.load() != 0 || worker->IsStopping(); });
}

void DecodeTaskManager::WakeForStop(DecodeWorker* worker) {
    HostLock lock{m_lock};
    std::unique_lock<HostLock> hold(lock);
    // The flag is set under the lock that the waiting workers test it with, so a worker cannot
    // check it, miss this wake-up and then fall asleep.
    worker->RequestStop();
    m_wake.notify_all();
}

std::vector<DecodeCommand> DecodeTaskManager::PendingCommands(int32_t soundId) {
    std::vector<DecodeCommand> commands;
    for (auto& worker : m_workers) {
        std::vector<DecodeCommand> own = worker->PendingCommands(soundId);
        commands.insert(commands.end(), own.begin(), own.end());
    }
    return commands;
}

void DecodeTaskManager::CollectFinished(std::vector<DecodeTask*>* out) {
    for (auto& worker : m_workers) worker->TakeFinished(out);
}

void DecodeTaskManager::StepInline() {
    // With threads the workers step themselves; stepping them here too would have two threads
    // walking the same active list.
    if (m_threaded == 1) return;
    for (auto& worker : m_workers) worker->Step();
}
