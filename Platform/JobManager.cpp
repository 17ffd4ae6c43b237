#include "Platform/JobManager.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <limits>

#include "Platform/MemoryManager.h"
#include "Platform/PlatformOutput.h"
#include "Platform/Thread.h"
#include "Platform/Timing.h"

namespace {

constexpr int32_t kInitialRingCapacity = 8;
constexpr int32_t kMaxCandidates = 8;
// A worker whose queue holds only jobs waiting on tokens polls this often.
constexpr int64_t kBlockedPollMicros = 250;
// Shutdown keeps emptying the queues while jobs it runs queue new ones, this many rounds at most.
constexpr int32_t kShutdownRounds = 8;

// Process-wide, so that ids stay unique across in-process restarts. 0 is never issued: callers
// take it as failure.
std::atomic<int64_t> s_nextJobId{1};

// Called inside a catch handler: a job's exception ends at the job, never at the worker thread.
void ReportJobException(int64_t id) {
    try {
        throw;
    } catch (const std::exception& e) {
        Platform_Print("Job %lld ended with an exception: %s\n", static_cast<long long>(id), e.what());
    } catch (...) {
        Platform_Print("Job %lld ended with an exception\n", static_cast<long long>(id));
    }
}

void CallJobFunction(JobFunction fn, Job* job) {
    try {
        fn(job->userData);
    } catch (...) {
        ReportJobException(job->id);
    }
}

void FreeJob(Job* job) {
    MemoryManager::Free(job->waitTokens);
    delete job;
}

// The first failed token release of a batch, reported once every lock is released.
struct DeferredReleaseError {
    JobManager::TokenResult result = JobManager::kTokenOk;
    int32_t token = -1;
    int32_t count = 0;

    void Release(JobManager* manager, int32_t holdToken) {
        if (holdToken < 0) return;
        int32_t found = 0;
        JobManager::TokenResult r = manager->ReleaseTaskTokenQuiet(holdToken, &found);
        if (r != JobManager::kTokenOk && result == JobManager::kTokenOk) {
            result = r;
            token = holdToken;
            count = found;
        }
    }
    void Report() const {
        if (result != JobManager::kTokenOk) JobManager::ReportReleaseError(result, token, count);
    }
};

} // namespace

// ---------------------------------------------------------------------------------------------
// JobWorker

JobWorker::JobWorker(JobManager* manager, int32_t index, bool isThreadWorker)
    : m_isThreadWorker(isThreadWorker), m_index(index), m_manager(manager) {
    m_capacity = kInitialRingCapacity;
    m_ring = static_cast<Job**>(QX_CALLOC(uint64_t(m_capacity) * sizeof(Job*)));
    Mutex_Init(&m_mutex, "JobWorker");
}

JobWorker::~JobWorker() {
    Thread* thread = nullptr;
    {
        MutexLock lock(&m_mutex);
        m_closed = true;
        if (m_thread != nullptr) {
            SetStopRequested(m_thread);
            Thread_Wake(m_thread);
            thread = m_thread;
            m_thread = nullptr;
        }
    }
    if (thread != nullptr) {
        Thread_Join(thread);
        Thread_Cleanup(thread);
        Mutex_Destroy(thread->terminateMutex);
        delete thread->terminateMutex;
        delete thread;
    }
    // Whatever is still queued is dropped without running; its hold references go with it.
    DeferredReleaseError errors;
    for (int32_t pos = m_head; pos != m_tail; pos = (pos + 1) % m_capacity) {
        errors.Release(m_manager, m_ring[pos]->holdToken);
        FreeJob(m_ring[pos]);
    }
    MemoryManager::Free(m_ring);
    Mutex_Destroy(&m_mutex);
}

int64_t JobWorker::AddJob(JobFunction run, JobFunction cancel, void* userData, int32_t holdToken,
                          const int32_t* waitTokens, int32_t waitTokenCount) {
    if (run == nullptr) return -1;
    // The hold reference comes first: reporting a missing token may unwind, and nothing is
    // allocated yet. A job whose token is missing runs without one.
    if (holdToken >= 0 && !m_manager->TryAcquireTaskToken(holdToken)) {
        JobManager_RaiseTokenError("JobManager::AcquireTaskToken() - token %d doesn't exist\n", holdToken);
        holdToken = -1;
    }
    if (holdToken < 0) holdToken = -1;

    Job* job = new Job{s_nextJobId.fetch_add(1), run, cancel, userData, holdToken, nullptr, 0};
    if (waitTokens != nullptr && waitTokenCount > 0) {
        job->waitTokens = static_cast<int32_t*>(QX_MALLOC(uint64_t(waitTokenCount) * sizeof(int32_t)));
        std::memcpy(job->waitTokens, waitTokens, size_t(waitTokenCount) * sizeof(int32_t));
        job->waitTokenCount = waitTokenCount;
    }
    const int64_t id = job->id;

    MutexLock lock(&m_mutex);
    if (m_queuedCount.load() >= m_capacity - 1) {
        const int32_t oldCapacity = m_capacity;
        const int32_t capacity = oldCapacity > 0 ? oldCapacity * 2 : 2;
        m_ring = static_cast<Job**>(QX_REALLOC(m_ring, uint64_t(capacity) * sizeof(Job*)));
        // A wrapped queue keeps its order: the entries before tail move up behind the old end.
        if (m_tail < m_head) {
            std::memcpy(m_ring + oldCapacity, m_ring, size_t(m_tail) * sizeof(Job*));
            m_tail += oldCapacity;
        }
        m_capacity = capacity;
    }
    m_ring[m_tail] = job;
    m_tail = (m_tail + 1) % m_capacity;
    const int32_t queued = m_queuedCount.fetch_add(1) + 1;
    if (queued > m_highestQueuedCount) m_highestQueuedCount = queued;

    if (m_isThreadWorker && !m_closed) {
        const int32_t state = m_state.load();
        // A thread that stopped itself after idling holds no lock on its way out: join it here and
        // start a fresh one. (While Stop owns the thread, m_thread is null and Stop does the join.)
        if (m_thread != nullptr && (state == kExited || state == kStopping)) JoinThreadLocked();
        if (m_state.load() == kNoThread)
            StartThread();
        else if (m_state.load() == kIdle)
            Thread_Wake(m_thread);
    }
    return id;
}

void JobWorker::JoinThreadLocked() {
    Thread* thread = m_thread;
    m_thread = nullptr;
    Thread_Join(thread);
    Thread_Cleanup(thread);
    Mutex_Destroy(thread->terminateMutex);
    delete thread->terminateMutex;
    delete thread;
    m_state.store(kNoThread);
}

void JobWorker::SetStopRequested(Thread* thread) {
    MutexLock lock(thread->terminateMutex);
    thread->stopRequested = 1;
}

bool JobWorker::StopRequested(Thread* thread) {
    MutexLock lock(thread->terminateMutex);
    return thread->stopRequested != 0;
}

bool JobWorker::StartThread() {
    if (!m_isThreadWorker) return false;
    MutexLock lock(&m_mutex);
    if (m_thread != nullptr) {
        Platform_Print("Job worker thread %d being restarted incorrectly\n", m_index);
        SetStopRequested(m_thread);
        Thread_Wake(m_thread);
        JoinThreadLocked();
    }
    Thread* thread = new Thread();
    thread->passSelf = 1;
    thread->terminateMutex = new Mutex;
    Mutex_Init(thread->terminateMutex, "TermMutex");
    // Recorded before the body runs; the body reads it only under the worker mutex, held here.
    m_thread = thread;
    if (!Thread_Start(thread, &JobWorker::ThreadMain, this, "Job Worker Thread")) {
        // The jobs stay queued; the next job given to this worker tries again.
        m_thread = nullptr;
        Mutex_Destroy(thread->terminateMutex);
        delete thread->terminateMutex;
        delete thread;
        return false;
    }
    m_state.store(kRunning);
    return true;
}

void* JobWorker::ThreadMain(void* arg) {
    Thread* thread = static_cast<Thread*>(arg);
    JobWorker* worker = static_cast<JobWorker*>(thread->userData);
    while (!StopRequested(thread)) worker->Update();
    worker->m_state.store(kExited);
    return nullptr;
}

void JobWorker::Update() {
    if (m_queuedCount.load() > 0) {
        {
            MutexLock lock(&m_mutex);
            if (m_state.load() == kStopping) return;
            m_state.store(kRunning);
        }
        if (!RunJob() && m_isThreadWorker) Timing_Sleep(kBlockedPollMicros, false);
        return;
    }

    Thread* waitOn = nullptr;
    int64_t waitMicros = 0;
    {
        MutexLock lock(&m_mutex);
        const int32_t state = m_state.load();
        if (m_queuedCount.load() > 0 || state == kStopping) return;
        const int64_t now = m_manager->Now();
        const int64_t limit = m_manager->IdleLimitMicros();
        if (state != kIdle) {
            m_idleSince = now;
            m_state.store(kIdle);
        } else if (m_thread != nullptr && now - m_idleSince >= limit) {
            // The loop of ThreadMain sees the request and ends; the thread is joined by the next
            // job given to this worker or by the reaping of RunMainThreadJobs.
            m_state.store(kStopping);
            SetStopRequested(m_thread);
            return;
        }
        if (m_isThreadWorker && m_thread != nullptr) {
            // Taken before the worker mutex is released, so a job added from now on finds this
            // thread waiting (or about to) and its wake is not lost.
            waitOn = m_thread;
            Thread_LockWake(waitOn);
            waitMicros = m_idleSince + limit - now;
        }
    }
    if (waitOn != nullptr) {
        if (waitMicros < 1) waitMicros = 1;
        if (waitMicros > std::numeric_limits<int32_t>::max())
            waitMicros = std::numeric_limits<int32_t>::max();
        // Releases the wake mutex taken above.
        Thread_WaitForWake(waitOn, static_cast<int32_t>(waitMicros));
    }
}

Job* JobWorker::TakeAt(int32_t pos) {
    Job* job = m_ring[pos];
    if (pos != m_head) m_ring[pos] = m_ring[m_head];
    m_ring[m_head] = nullptr;
    m_head = (m_head + 1) % m_capacity;
    m_queuedCount.fetch_sub(1);
    return job;
}

bool JobWorker::RunJob() {
    if (m_queuedCount.load() == 0) return true;
    Job* job = nullptr;
    {
        MutexLock lock(&m_mutex);
        if (m_queuedCount.load() == 0) return true;
        for (int32_t pos = m_head; pos != m_tail; pos = (pos + 1) % m_capacity) {
            Job* candidate = m_ring[pos];
            if (candidate->waitTokenCount <= 0 ||
                !m_manager->TokensAlive(candidate->waitTokens, candidate->waitTokenCount)) {
                job = TakeAt(pos);
                break;
            }
        }
        if (job == nullptr) return false;
        // Marked running in the same step that leaves the queue, so IsJobDone never sees a gap.
        m_runningJob.store(job->id);
    }
    CallJobFunction(job->run, job);
    const int32_t holdToken = job->holdToken;
    FreeJob(job);
    DeferredReleaseError errors;
    errors.Release(m_manager, holdToken);
    m_runningJob.store(-1);
    errors.Report();
    return true;
}

void JobWorker::FlushQueue() {
    int32_t count;
    {
        MutexLock lock(&m_mutex);
        count = m_queuedCount.load();
    }
    // Only the jobs queued now: jobs these queue are left for the caller's next round.
    DeferredReleaseError errors;
    for (int32_t i = 0; i < count; ++i) {
        Job* job;
        {
            MutexLock lock(&m_mutex);
            if (m_queuedCount.load() == 0) break;
            job = TakeAt(m_head);
            m_runningJob.store(job->id);
        }
        CallJobFunction(job->cancel != nullptr ? job->cancel : job->run, job);
        const int32_t holdToken = job->holdToken;
        FreeJob(job);
        errors.Release(m_manager, holdToken);
        m_runningJob.store(-1);
    }
    {
        MutexLock lock(&m_mutex);
        if (m_queuedCount.load() == 0) m_head = m_tail = 0;
    }
    errors.Report();
}

void JobWorker::Stop() {
    Thread* thread = nullptr;
    {
        MutexLock lock(&m_mutex);
        m_closed = true;
        if (m_thread != nullptr) {
            const int32_t state = m_state.load();
            if (state != kStopping && state != kExited) m_state.store(kStopping);
            // The flag is set before the wake, so the woken thread leaves its loop.
            SetStopRequested(m_thread);
            Thread_Wake(m_thread);
            // From here on this call owns the thread: nobody else joins it.
            thread = m_thread;
            m_thread = nullptr;
        }
    }
    if (thread != nullptr) {
        Thread_Join(thread);
        Thread_Cleanup(thread);
        Mutex_Destroy(thread->terminateMutex);
        delete thread->terminateMutex;
        delete thread;
    }
    m_state.store(kNoThread);
    FlushQueue();
}

bool JobWorker::CancelJob(int64_t id) {
    Job* job = nullptr;
    {
        MutexLock lock(&m_mutex);
        int32_t pos = m_head;
        for (; pos != m_tail; pos = (pos + 1) % m_capacity)
            if (m_ring[pos]->id == id) break;
        if (pos == m_tail) return false;
        job = m_ring[pos];
        for (int32_t next = (pos + 1) % m_capacity; next != m_tail; next = (next + 1) % m_capacity) {
            m_ring[pos] = m_ring[next];
            pos = next;
        }
        m_tail = (m_tail + m_capacity - 1) % m_capacity;
        m_ring[m_tail] = nullptr;
        m_queuedCount.fetch_sub(1);
    }
    if (job->cancel != nullptr) CallJobFunction(job->cancel, job);
    // The job will never run, so its hold reference goes now: jobs waiting on the token can run.
    const int32_t holdToken = job->holdToken;
    FreeJob(job);
    DeferredReleaseError errors;
    errors.Release(m_manager, holdToken);
    errors.Report();
    return true;
}

bool JobWorker::IsJobDone(int64_t id) {
    if (id < 1) return true; // never issued (and -1 marks "no running job")
    MutexLock lock(&m_mutex);
    if (m_runningJob.load() == id) return false;
    for (int32_t pos = m_head; pos != m_tail; pos = (pos + 1) % m_capacity)
        if (m_ring[pos]->id == id) return false;
    return true;
}

void JobWorker::ReapThread() {
    MutexLock lock(&m_mutex);
    if (m_thread != nullptr && m_state.load() == kExited) JoinThreadLocked();
}

int32_t JobWorker::GetHighestQueuedCount() {
    MutexLock lock(&m_mutex);
    return m_highestQueuedCount;
}

int32_t JobWorker::GetCapacity() {
    MutexLock lock(&m_mutex);
    return m_capacity;
}

bool JobWorker::HasThread() {
    MutexLock lock(&m_mutex);
    return m_thread != nullptr;
}

// ---------------------------------------------------------------------------------------------
// JobManager

JobManager::JobManager() : m_clock(&Timing_NowMicros) {
    Mutex_Init(&m_mutex, "JobManager");
    m_tokens = new IdHashMap<int32_t>(IdHashMap<int32_t>::kDefaultCapacity);
    m_mainQueue = new JobWorker(this, -1, false);
}

JobManager::~JobManager() {
    try {
        Shutdown();
    } catch (...) {
        // An error raised while tearing down has no script left to reach.
    }
    for (int32_t i = 0; i < m_workerCount; ++i) delete m_workers[i];
    delete[] m_workers;
    delete m_mainQueue;
    delete m_tokens;
    Mutex_Destroy(&m_mutex);
}

void JobManager_InitTokenMap(JobManager* manager) {
    MutexLock lock(&manager->m_mutex);
    delete manager->m_tokens;
    manager->m_tokens = new IdHashMap<int32_t>(IdHashMap<int32_t>::kDefaultCapacity);
}

void JobManager_StartHook(JobManager* /*manager*/) {}

void JobManager::Init(const JobManagerTuning& tuning) {
    if (m_workers != nullptr) return;
    const int32_t hardwareThreads = tuning.hardwareThreads >= 0
                                        ? tuning.hardwareThreads
                                        : static_cast<int32_t>(Thread_HardwareConcurrency());
    m_idleLimitMicros = tuning.idleLimitMicros > 0 ? tuning.idleLimitMicros : 0;
    m_clock = tuning.clock != nullptr ? tuning.clock : &Timing_NowMicros;
    // Two hardware threads are left to the main thread and the runner's other background threads.
    const int32_t count = hardwareThreads - 2 >= 1 ? hardwareThreads - 2 : 1;
    m_workers = new JobWorker*[count];
    for (int32_t i = 0; i < count; ++i) m_workers[i] = new JobWorker(this, i, true);
    m_workerCount = count;
}

int64_t JobManager::AddJob(JobFunction run, JobFunction cancel, void* userData, int32_t holdToken,
                           const int32_t* waitTokens, int32_t waitTokenCount, bool onMainThread) {
    if (run == nullptr) return -1;
    JobWorker* target = m_mainQueue;
    if (!onMainThread && m_workerCount > 0) {
        const int32_t candidates = m_workerCount < kMaxCandidates ? m_workerCount : kMaxCandidates;
        JobWorker* best = nullptr;
        int32_t bestQueued = 0;
        for (int32_t c = 0; c < candidates; ++c) {
            JobWorker* worker =
                m_workerCount <= kMaxCandidates ? m_workers[c] : m_workers[rand() % m_workerCount];
            const int32_t queued = worker->GetQueuedCount();
            if (queued == 0 && worker->GetState() == JobWorker::kIdle) {
                best = worker;
                break;
            }
            if (best == nullptr || queued < bestQueued) {
                best = worker;
                bestQueued = queued;
            }
        }
        target = best;
    }
    return target->AddJob(run, cancel, userData, holdToken, waitTokens, waitTokenCount);
}

int32_t JobManager::CreateTaskToken() {
    MutexLock lock(&m_mutex);
    for (;;) {
        int32_t token = m_nextToken.fetch_add(1);
        if (token < 0) {
            // The counter wrapped: start again at 0.
            m_nextToken.store(1);
            token = 0;
        }
        // After a wrap a long-lived token may still hold a number; never hand it out twice.
        if (m_tokens->Contains(token)) continue;
        m_tokens->Insert(token, 1);
        return token;
    }
}

bool JobManager::TryAcquireTaskToken(int32_t token) {
    MutexLock lock(&m_mutex);
    int32_t* count = m_tokens->Find(token);
    if (count == nullptr) return false;
    ++*count;
    return true;
}

void JobManager::AcquireTaskToken(int32_t token) {
    if (!TryAcquireTaskToken(token))
        JobManager_RaiseTokenError("JobManager::AcquireTaskToken() - token %d doesn't exist\n", token);
}

JobManager::TokenResult JobManager::ReleaseTaskTokenQuiet(int32_t token, int32_t* count) {
    MutexLock lock(&m_mutex);
    int32_t* refs = m_tokens->Find(token);
    if (refs == nullptr) {
        *count = 0;
        return kTokenMissing;
    }
    *count = *refs;
    if (*refs == 1) {
        m_tokens->Remove(token);
    } else if (*refs < 1) {
        return kTokenBadCount;
    } else {
        --*refs;
    }
    return kTokenOk;
}

void JobManager::ReportReleaseError(TokenResult result, int32_t token, int32_t count) {
    if (result == kTokenMissing)
        JobManager_RaiseTokenError("JobManager::ReleaseTaskToken() - token %d doesn't exist\n", token);
    else if (result == kTokenBadCount)
        JobManager_RaiseTokenError("JobManager::ReleaseTaskToken() - token %d has invalid refcount %d - have "
                                   "you missed an acquire?\n",
                                   token, count - 1);
}

void JobManager::ReleaseTaskToken(int32_t token) {
    int32_t count = 0;
    const TokenResult result = ReleaseTaskTokenQuiet(token, &count);
    ReportReleaseError(result, token, count);
}

bool JobManager::TokensAlive(const int32_t* tokens, int32_t count) {
    if (tokens == nullptr || count <= 0) return false;
    MutexLock lock(&m_mutex);
    for (int32_t i = 0; i < count; ++i) {
        const int32_t* refs = m_tokens->Find(tokens[i]);
        if (refs != nullptr && *refs != 0) return true;
    }
    return false;
}

bool JobManager::TokenExists(int32_t token) {
    MutexLock lock(&m_mutex);
    const int32_t* refs = m_tokens->Find(token);
    return refs != nullptr && *refs != 0;
}

int64_t JobManager::RunMainThreadJobs(int64_t budgetMicros) {
    const int64_t start = Now();
    while (m_mainQueue->GetQueuedCount() > 0) {
        // Only jobs still waiting on tokens: they get their next chance next frame.
        if (!m_mainQueue->RunJob()) break;
        if (Now() - start >= budgetMicros) break;
    }
    // One worker a frame, in turn: frame pacing counts the frames.
    if (m_workerCount > 0) m_workers[MemoryManager_GetFrameCount() % uint32_t(m_workerCount)]->ReapThread();
    const int64_t left = budgetMicros - (Now() - start);
    return left > 0 ? left : 0;
}

bool JobManager::CancelJob(int64_t id) {
    for (int32_t i = 0; i < m_workerCount; ++i)
        if (m_workers[i]->CancelJob(id)) return true;
    return m_mainQueue->CancelJob(id);
}

bool JobManager::IsJobDone(int64_t id) {
    for (int32_t i = 0; i < m_workerCount; ++i)
        if (!m_workers[i]->IsJobDone(id)) return false;
    return m_mainQueue->IsJobDone(id);
}

int32_t JobManager::GetQueuedCount() {
    int32_t total = m_mainQueue->GetQueuedCount();
    for (int32_t i = 0; i < m_workerCount; ++i) total += m_workers[i]->GetQueuedCount();
    return total;
}

void JobManager::Shutdown() {
    if (m_shutDown) return;
    m_shutDown = true;
    // A token error raised on the way (it unwinds on the main thread) must not leave threads
    // running: every step is taken, and the first error continues afterwards.
    std::exception_ptr firstError;
    auto step = [&firstError](JobWorker* worker, void (JobWorker::*action)()) {
        try {
            (worker->*action)();
        } catch (...) {
            if (!firstError) firstError = std::current_exception();
        }
    };
    for (int32_t i = 0; i < m_workerCount; ++i) step(m_workers[i], &JobWorker::Stop);
    step(m_mainQueue, &JobWorker::Stop);
    // Every thread is gone now; jobs that the stopped jobs queued are run or cancelled here.
    for (int32_t round = 0; round < kShutdownRounds && GetQueuedCount() > 0; ++round) {
        for (int32_t i = 0; i < m_workerCount; ++i) step(m_workers[i], &JobWorker::FlushQueue);
        step(m_mainQueue, &JobWorker::FlushQueue);
    }
    if (firstError) std::rethrow_exception(firstError);
}

// ---------------------------------------------------------------------------------------------

void JobManager_RaiseTokenError(const char* format, ...) {
    char message[1024];
    va_list args;
    va_start(args, format);
    std::vsnprintf(message, sizeof message, format, args);
    va_end(args);
    // A script-visible error on the main thread; the error raiser unwinds, which a worker thread
    // must never do, so there the message is only printed.
    if (MainThread_IsCurrent()) {
        Platform_RaiseError(message);
        return;
    }
    Platform_Print("%s", message);
}
