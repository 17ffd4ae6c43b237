// The job manager: short background jobs on a small pool of worker threads, plus a queue of jobs
// that must run on the main thread, drained by frame pacing while it waits for the next frame.
//
// Jobs are ordered through task tokens: a job may hold a token (keeping a reference on it until it
// has run) and may wait until a set of tokens has disappeared. The usual pattern: create a token,
// add one job per part holding it, release the creator's reference, then add the follow-up with the
// token as its wait token; the follow-up runs once every part has finished.
//
// Worker threads ("Job Worker Thread") are started when a worker gets its first job and stop
// themselves after 10 s without work; the next job given to that worker starts a fresh one.
//
// Locks: each worker's queue is guarded by its "JobWorker" mutex, the token map by the "JobManager"
// mutex. Order: a worker mutex, then its thread's wake mutex or the manager mutex. Jobs run with no
// job-manager lock held, so a job may add jobs (itself included) and use tokens.
#pragma once

#include <atomic>
#include <cstdint>

#include "Platform/Hash.h"
#include "Platform/PlatformOutput.h"
#include "Platform/Thread.h"

typedef void (*JobFunction)(void* userData);

// One queued job. The wait tokens are the manager's own copy.
struct Job {
    int64_t id;
    JobFunction run;
    JobFunction cancel; // optional
    void* userData;
    int32_t holdToken; // -1 for none
    int32_t* waitTokens;
    int32_t waitTokenCount;
};

class JobManager;

// One worker thread and its queue, or (index -1) the main-thread queue.
class JobWorker {
public:
    enum State : int32_t {
        kNoThread = 0,
        kRunning = 1,
        kIdle = 2,
        kStopping = 3,
        kExited = 4, // the thread body returned; the thread is not joined yet
    };

    JobWorker(JobManager* manager, int32_t index, bool isThreadWorker);
    ~JobWorker();
    JobWorker(const JobWorker&) = delete;
    JobWorker& operator=(const JobWorker&) = delete;

    // Queues a job; -1 when run is null. A hold token of 0 or more gets a reference for the job.
    int64_t AddJob(JobFunction run, JobFunction cancel, void* userData, int32_t holdToken,
                   const int32_t* waitTokens, int32_t waitTokenCount);
    // One pass of the worker loop: runs a runnable job, or goes idle and waits for work, or stops
    // the thread once it has been idle past the manager's idle limit.
    void Update();
    // Runs the first runnable queued job. True when one ran or none is queued; false when every
    // queued job still waits on a token.
    bool RunJob();
    bool StartThread();
    // Body of the worker thread (receives its Thread).
    static void* ThreadMain(void* thread);
    // Stops and joins the thread for good, then runs each queued job's cancel function (its run
    // function when it has none) and releases its hold token. The worker starts no thread again.
    void Stop();
    // Runs or cancels (as Stop does) the jobs queued at the time of the call.
    void FlushQueue();
    // Removes the queued job with this id, calls its cancel function and releases its hold token.
    // A running job is not found.
    bool CancelJob(int64_t id);
    // False while the job is queued here or running here.
    bool IsJobDone(int64_t id);
    // Joins and frees a thread that has exited.
    void ReapThread();

    int32_t GetIndex() const { return m_index; }
    bool IsThreadWorker() const { return m_isThreadWorker; }
    int32_t GetQueuedCount() const { return m_queuedCount.load(std::memory_order_acquire); }
    int32_t GetState() const { return m_state.load(std::memory_order_acquire); }
    int32_t GetHighestQueuedCount();
    int32_t GetCapacity();
    bool HasThread();

private:
    // Takes the queued job at ring position pos out of the ring (worker mutex held).
    Job* TakeAt(int32_t pos);
    // Joins and frees the recorded thread (worker mutex held, thread no longer touching the worker).
    void JoinThreadLocked();
    static void SetStopRequested(Thread* thread);
    static bool StopRequested(Thread* thread);

    bool m_isThreadWorker;
    Thread* m_thread = nullptr; // guarded by m_mutex
    Job** m_ring = nullptr;
    int32_t m_head = 0;
    int32_t m_tail = 0;
    std::atomic<int32_t> m_queuedCount{0};
    int32_t m_capacity = 8;
    int32_t m_highestQueuedCount = 0;
    int32_t m_index;
    std::atomic<int32_t> m_state{kNoThread};
    std::atomic<int64_t> m_runningJob{-1};
    Mutex m_mutex;
    int64_t m_idleSince = -1;
    JobManager* m_manager;
    bool m_closed = false; // set by Stop: no thread is started again
};

// What tests may change before Init; the defaults are what the runner uses.
struct JobManagerTuning {
    static constexpr int64_t kDefaultIdleLimitMicros = 10000000;

    int32_t hardwareThreads = -1;                      // below 0: ask the system
    int64_t idleLimitMicros = kDefaultIdleLimitMicros; // a worker idle this long stops its thread
    int64_t (*clock)() = nullptr;                      // null: Timing_NowMicros
};

class JobManager {
public:
    // Empty, with an 8-entry token map and no workers (jobs go to the main-thread queue until Init).
    JobManager();
    // Shuts down when that has not been done, then frees everything; jobs queued after the
    // shutdown are dropped without running (their hold references are released).
    ~JobManager();
    JobManager(const JobManager&) = delete;
    JobManager& operator=(const JobManager&) = delete;

    // Creates the workers: hardware threads - 2, at least 1. No thread starts yet. Once only.
    void Init(const JobManagerTuning& tuning = JobManagerTuning());

    // Queues a job on the main-thread queue (onMainThread, or no workers) or on a worker: of up to 8
    // candidates the first idle one with an empty queue, else the one with the fewest queued jobs.
    // Returns the job id (ids start at 1), -1 when run is null. waitTokens is copied.
    int64_t AddJob(JobFunction run, JobFunction cancel, void* userData, int32_t holdToken,
                   const int32_t* waitTokens, int32_t waitTokenCount, bool onMainThread);
    // A job without cancel function and tokens.
    int64_t AddJob(JobFunction run, void* userData, bool onMainThread) {
        return AddJob(run, nullptr, userData, -1, nullptr, 0, onMainThread);
    }

    // A new token with one reference, owned by the caller.
    int32_t CreateTaskToken();
    void AcquireTaskToken(int32_t token);
    // Drops a reference; the last one removes the token.
    void ReleaseTaskToken(int32_t token);
    // True when any of the tokens still exists; false for null or a count of 0 or less.
    bool TokensAlive(const int32_t* tokens, int32_t count);
    bool TokenExists(int32_t token);

    // Runs main-thread jobs until the budget (microseconds) is used (at least one job when any is
    // runnable), then joins the exited thread of one worker: the one whose index is the frame count
    // (MemoryManager_GetFrameCount) modulo the worker count, so the workers are taken in turn from
    // frame to frame. Returns the budget left, not below 0.
    int64_t RunMainThreadJobs(int64_t budgetMicros);
    bool CancelJob(int64_t id);
    // False while the job is queued or running; true after, and for ids never issued.
    bool IsJobDone(int64_t id);
    // Queued jobs of every worker and the main-thread queue.
    int32_t GetQueuedCount();
    // Stops every worker, then the main-thread queue: every queued job is run or cancelled.
    void Shutdown();

    int32_t GetWorkerCount() const { return m_workerCount; }
    JobWorker* GetWorker(int32_t index) { return m_workers[index]; }
    JobWorker* GetMainThreadQueue() { return m_mainQueue; }

    // The clock and idle limit the workers use.
    int64_t Now() const { return m_clock(); }
    int64_t IdleLimitMicros() const { return m_idleLimitMicros; }

    // Token changes without reporting: the result says what went wrong, so that callers can report
    // after their locks are released (reporting may unwind). *count receives the reference count
    // found (before the change).
    enum TokenResult { kTokenOk, kTokenMissing, kTokenBadCount };
    bool TryAcquireTaskToken(int32_t token);
    TokenResult ReleaseTaskTokenQuiet(int32_t token, int32_t* count);
    // Reports a failed release with its message.
    static void ReportReleaseError(TokenResult result, int32_t token, int32_t count);

private:
    friend void JobManager_InitTokenMap(JobManager* manager);

    JobWorker** m_workers = nullptr;
    int32_t m_workerCount = 0;
    JobWorker* m_mainQueue = nullptr;
    std::atomic<int32_t> m_nextToken{0};
    IdHashMap<int32_t>* m_tokens = nullptr; // reference count by token
    Mutex m_mutex;
    int64_t (*m_clock)();
    int64_t m_idleLimitMicros = JobManagerTuning::kDefaultIdleLimitMicros;
    bool m_shutDown = false;
};

// Gives the manager an empty 8-entry token map (start-up calls it right after creating the manager).
void JobManager_InitTokenMap(JobManager* manager);
// Start-up hook; nothing to do on this platform.
void JobManager_StartHook(JobManager* manager);

// Reports token misuse. On the main thread this is a script-visible error; elsewhere no script can
// catch it and the message goes to the main console. Call with no lock held: the raiser unwinds.
void JobManager_RaiseTokenError(const char* format, ...) QX_PRINTF_FORMAT(1, 2);
