// Job manager with its worker threads: choosing a worker, ordering through tokens, threads that
// stop after idling, errors inside jobs, shutdown, and many threads adding and cancelling at once.
// Also built and run under ThreadSanitizer. Every wait is bounded; no test depends on real seconds
// passing (the idle limit is measured on a clock the test moves by hand).
#include "Platform/JobManager.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "JobManagerFixture.h"
#include "Platform/MemoryManager.h"

namespace {

using jobtest::FakeNow;
using jobtest::Gate;
using jobtest::JobManagerTest;
using jobtest::WaitUntil;

using JobManagerMtTest = JobManagerTest;

// Effectively never idles out: the hand clock only moves when a test moves it.
constexpr int64_t kNoIdleStop = int64_t(1) << 40;

// The job only gets a raw pointer to this, so the struct and its gate must outlive the job. That
// is why the tests declare both before the manager.
struct Blocker {
    Gate* gate;
    std::atomic<bool> started{false};
};
// Sets started before it waits at the gate. Once a test sees the flag, the job has left the queue
// and its worker stays busy until Open.
void Block(void* p) {
    auto b = static_cast<Blocker*>(p);
    b->started.store(true);
    b->gate->Pass();
}

// The counter is atomic because several workers may run this at the same moment.
void Count(void* p) {
    static_cast<std::atomic<int>*>(p)->fetch_add(1);
}

// Walks through the choice of worker one job at a time. The two gates pin worker 0 in a known
// state, so each choice has only one right answer and can be read from queue counts and from which
// workers have a thread.
TEST_F(JobManagerMtTest, FirstJobGoesToWorkerZeroThenAnIdleEmptyWorkerIsPreferred) {
    Gate gateA, gateB;
    Blocker a{&gateA}, b{&gateB};
    std::atomic<int> quick{0};
    JobManager jm;
    jm.Init(Tuning(8, kNoIdleStop));
    // Eight hardware threads less two.
    ASSERT_EQ(jm.GetWorkerCount(), 6);

    jm.AddJob(&Block, &a, false);
    EXPECT_TRUE(jm.GetWorker(0)->HasThread());
    for (int i = 1; i < 6; ++i) EXPECT_FALSE(jm.GetWorker(i)->HasThread()) << i;
    // Until a has started it may still sit in worker 0's queue, and the choice for the next job
    // would depend on timing.
    ASSERT_TRUE(WaitUntil([&] { return a.started.load(); }));

    // Worker 0 runs its only job (not idle); the others have no thread (not idle either): the
    // fewest queued wins, the earliest on a tie.
    jm.AddJob(&Block, &b, false);
    // The count covers waiting jobs only: b is queued, while a is running and no longer counted.
    EXPECT_EQ(jm.GetWorker(0)->GetQueuedCount(), 1);
    EXPECT_FALSE(jm.GetWorker(1)->HasThread());

    // Worker 0 now has one queued job and workers 1 to 5 have none, so the first of those gets
    // this job and its thread is started.
    const int64_t c = jm.AddJob(&Count, &quick, false);
    EXPECT_TRUE(jm.GetWorker(1)->HasThread()) << "worker 0 has a queued job now";
    // Being done is not enough here: the next choice depends on worker 1 showing kIdle, which it
    // may do slightly after its job counts as done.
    ASSERT_TRUE(
        WaitUntil([&] { return jm.IsJobDone(c) && jm.GetWorker(1)->GetState() == JobWorker::kIdle; }));

    gateA.Open();
    // Once b has started, worker 0 has an empty queue again but is still held, now at gateB.
    ASSERT_TRUE(WaitUntil([&] { return b.started.load(); }));
    ASSERT_EQ(jm.GetWorker(0)->GetQueuedCount(), 0);
    // Worker 0 and worker 1 both have empty queues; worker 1 is idle and is taken at once.
    const int64_t d = jm.AddJob(&Count, &quick, false);
    EXPECT_EQ(jm.GetWorker(0)->GetQueuedCount(), 0);
    // Behind b on worker 0 this job could not finish, because gateB is still shut.
    EXPECT_TRUE(WaitUntil([&] { return jm.IsJobDone(d); })) << "ran beside the blocked job";
    EXPECT_EQ(quick.load(), 2);
    for (int i = 2; i < 6; ++i) EXPECT_FALSE(jm.GetWorker(i)->HasThread()) << i;

    // Must come before Shutdown, which ends with every thread gone: a worker held at the gate
    // could not finish.
    gateB.Open();
    jm.Shutdown();
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(jm.GetWorker(i)->HasThread()) << i;
}

struct Part {
    Gate* gate;
    std::atomic<int>* finished;
};
// Counts itself only after the gate, so finished stays 0 for as long as the gate is shut.
void RunPart(void* p) {
    auto part = static_cast<Part*>(p);
    part->gate->Pass();
    part->finished->fetch_add(1);
}
// seen starts at -1 so that a follow-up that never ran differs from one that ran too early and saw
// 0.
struct FollowUp {
    std::atomic<int>* finished;
    std::atomic<int> seen{-1};
};
void RunFollowUp(void* p) {
    auto f = static_cast<FollowUp*>(p);
    f->seen.store(f->finished->load());
}

// The usual token pattern: create a token, let each part hold it, drop the creator's reference,
// then add a job that waits for the token. The rounds share one manager, so later rounds meet
// workers that already have threads and may be idle.
TEST_F(JobManagerMtTest, FollowUpRunsOnlyAfterEveryPartOnTheWorkersFinished) {
    constexpr int kRounds = 20;
    constexpr int kParts = 5;
    JobManager jm;
    jm.Init(Tuning(8, kNoIdleStop));
    for (int round = 0; round < kRounds; ++round) {
        Gate gate;
        std::atomic<int> finished{0};
        std::vector<Part> parts(kParts, Part{&gate, &finished});
        FollowUp followUp{&finished};

        const int32_t token = jm.CreateTaskToken();
        // The long form of AddJob takes the run function, the cancel function, their argument, the
        // token to hold (-1 for none), the tokens to wait for with their count, and whether the
        // job belongs to the main-thread queue.
        for (auto& p : parts) ASSERT_GE(jm.AddJob(&RunPart, nullptr, &p, token, nullptr, 0, false), 1);
        // Dropped only after all parts hold the token. Earlier, the token could vanish before a
        // part took it; without this release the follow-up would wait for good.
        jm.ReleaseTaskToken(token);
        const int64_t followId = jm.AddJob(&RunFollowUp, nullptr, &followUp, -1, &token, 1, false);
        EXPECT_FALSE(jm.IsJobDone(followId)) << "every part is still held at the gate";

        gate.Open();
        // The gate, the counter and the parts belong to this round, so the round may not end while
        // a job can still use them.
        ASSERT_TRUE(WaitUntil([&] { return jm.IsJobDone(followId); })) << "round " << round;
        // The follow-up reads the counter while it runs. A value below 5 would mean that it
        // started before some part had finished.
        EXPECT_EQ(followUp.seen.load(), kParts) << "round " << round;
        EXPECT_FALSE(jm.TokenExists(token));
    }
    EXPECT_EQ(Console(), "");
}

// Three hardware threads give a single worker. Its job is held at the gate, so it is certain to be
// running during the checks.
TEST_F(JobManagerMtTest, ARunningJobIsNotDoneAndCannotBeCancelled) {
    Gate gate;
    Blocker b{&gate};
    JobManager jm;
    jm.Init(Tuning(3, kNoIdleStop));
    const int64_t id = jm.AddJob(&Block, &b, false);
    ASSERT_TRUE(WaitUntil([&] { return b.started.load(); }));
    EXPECT_FALSE(jm.IsJobDone(id));
    // A started job has left the queue, as the count of 0 below shows, so there is nothing left to
    // cancel.
    EXPECT_FALSE(jm.CancelJob(id));
    EXPECT_EQ(jm.GetQueuedCount(), 0);
    gate.Open();
    EXPECT_TRUE(WaitUntil([&] { return jm.IsJobDone(id); }));
}

// A worker that idles too long ends its own thread and shows kExited, but the thread still has to
// be joined. Both ways of doing that are tried: a call to RunMainThreadJobs, and the next AddJob,
// which finds the old thread still attached.
TEST_F(JobManagerMtTest, AWorkerIdlePastTheLimitLosesItsThreadAndTheNextJobStartsOne) {
    enum class Reap { ByMainThreadJobs, ByNextJob };
    for (Reap reap : {Reap::ByMainThreadJobs, Reap::ByNextJob}) {
        SCOPED_TRACE(reap == Reap::ByMainThreadJobs ? "reaped by RunMainThreadJobs"
                                                    : "joined by the next job");
        FakeNow().store(0);
        std::atomic<int> count{0};
        JobManager jm;
        jm.Init(Tuning(3, 1000)); // one worker, idle limit 1000 microseconds of the hand clock
        JobWorker* w = jm.GetWorker(0);

        const int64_t first = jm.AddJob(&Count, &count, false);
        // The clock may move only once the worker is idle, as its idle time is counted from the
        // moment it became so.
        ASSERT_TRUE(WaitUntil([&] { return jm.IsJobDone(first) && w->GetState() == JobWorker::kIdle; }));
        EXPECT_TRUE(w->HasThread());

        // Exactly the limit, so reaching it is enough; it need not be exceeded.
        FakeNow().fetch_add(1000);
        ASSERT_TRUE(WaitUntil([&] { return w->GetState() == JobWorker::kExited; }));
        EXPECT_TRUE(w->HasThread()) << "exited but not joined yet";

        if (reap == Reap::ByMainThreadJobs) {
            // The main-thread queue is empty and the budget is 0, yet the call still joins the
            // exited worker. With a single worker, any frame count names worker 0.
            EXPECT_EQ(jm.RunMainThreadJobs(0), 0);
            EXPECT_FALSE(w->HasThread());
            EXPECT_EQ(w->GetState(), JobWorker::kNoThread);
        }
        // In the ByNextJob pass the worker is still kExited here, so this call has to deal with
        // the old thread before a new one can run the job.
        const int64_t second = jm.AddJob(&Count, &count, false);
        EXPECT_TRUE(w->HasThread()) << "a fresh thread for the new job";
        ASSERT_TRUE(WaitUntil([&] { return jm.IsJobDone(second); }));
        EXPECT_EQ(count.load(), 2);
        // The clock stands still from here on, so the new thread cannot reach the idle limit.
        EXPECT_NE(w->GetState(), JobWorker::kExited);
        jm.Shutdown();
        EXPECT_FALSE(w->HasThread());
    }
}

// Each RunMainThreadJobs call looks at one worker for reaping, the one at frame count modulo
// worker count. With two workers, frame 7 names worker 1 and frame 8 names worker 0.
TEST_F(JobManagerMtTest, MainThreadJobsReapTheWorkerThatTheFrameCountNames) {
    FakeNow().store(0);
    Gate gate;
    Blocker a{&gate}, b{&gate};
    std::atomic<int> count{0};
    JobManager jm;
    jm.Init(Tuning(4, 1000)); // two workers, idle limit 1000 microseconds of the hand clock
    ASSERT_EQ(jm.GetWorkerCount(), 2);
    // Worker 0 runs a and has b queued, so the third job starts worker 1's thread.
    jm.AddJob(&Block, &a, false);
    ASSERT_TRUE(WaitUntil([&] { return a.started.load(); }));
    jm.AddJob(&Block, &b, false);
    jm.AddJob(&Count, &count, false);
    // Both blockers share this gate, so one Open lets a finish and then b pass straight through.
    gate.Open();
    // Both workers idle before the clock moves: a worker that went idle only afterwards would count
    // its idle time from the moved clock and never reach the limit.
    ASSERT_TRUE(WaitUntil([&] {
        // The started flag and the count show that both jobs were taken. Without them, an idle
        // state could be seen before a worker had picked up its job.
        return b.started.load() && count.load() == 1 && jm.GetWorker(0)->GetState() == JobWorker::kIdle &&
               jm.GetWorker(1)->GetState() == JobWorker::kIdle;
    }));
    FakeNow().fetch_add(1000);
    // Both threads must have ended first, or a call below could meet a worker that is not yet
    // ready to be joined and leave it alone.
    ASSERT_TRUE(WaitUntil([&] {
        return jm.GetWorker(0)->GetState() == JobWorker::kExited && jm.GetWorker(1)->GetState() == JobWorker::kExited;
    }));

    // Read once, as the count moves only when the test calls MemoryManager_CountFrame further
    // down.
    const uint32_t frame = MemoryManager_GetFrameCount();
    JobWorker* current = jm.GetWorker(int32_t(frame % 2));
    JobWorker* next = jm.GetWorker(int32_t((frame + 1) % 2));
    jm.RunMainThreadJobs(0);
    EXPECT_FALSE(current->HasThread());
    jm.RunMainThreadJobs(0);
    EXPECT_TRUE(next->HasThread()) << "the same frame names the same worker";
    // One frame further, the modulo picks the other worker.
    MemoryManager_CountFrame();
    jm.RunMainThreadJobs(0);
    EXPECT_FALSE(next->HasThread());
    jm.Shutdown();
}

struct Thrower {
    std::atomic<int> runs{0};
};
// Counts the run before throwing, so the test can tell a job that threw from one that never
// started.
void Throw(void* p) {
    static_cast<Thrower*>(p)->runs.fetch_add(1);
    throw std::runtime_error("bad texture");
}

// The single worker has to survive the throw to run the second job, and the token held by the
// throwing job has to be released for that job to start. Its completion proves both.
TEST_F(JobManagerMtTest, AJobThatThrowsStaysInsideItsWorker) {
    Thrower t;
    std::atomic<int> after{0};
    JobManager jm;
    jm.Init(Tuning(3, kNoIdleStop));
    const int32_t token = jm.CreateTaskToken();
    const int64_t id = jm.AddJob(&Throw, nullptr, &t, token, nullptr, 0, false);
    jm.ReleaseTaskToken(token);
    const int64_t next = jm.AddJob(&Count, nullptr, &after, -1, &token, 1, false);
    ASSERT_TRUE(WaitUntil([&] { return jm.IsJobDone(next); })) << "the worker lives on and the token went";
    EXPECT_EQ(t.runs.load(), 1);
    EXPECT_EQ(after.load(), 1);
    EXPECT_FALSE(jm.TokenExists(token));
    // Exactly one line, with the job's id and the exception's text. It is complete by now because
    // the second job could not start before the first had been dealt with.
    EXPECT_EQ(Console(), "Job " + std::to_string(id) + " ended with an exception: bad texture\n");
}

struct Misuse {
    JobManager* jm;
    int32_t token;
};
// The first call gives back the creator's only reference and removes the token quietly. The second
// finds no such token and is the error the test looks for.
void ReleaseTwice(void* p) {
    auto m = static_cast<Misuse*>(p);
    m->jm->ReleaseTaskToken(m->token);
    m->jm->ReleaseTaskToken(m->token);
}

// Covers two threads that do not carry the main-thread marker: one of the manager's workers and a
// plain std::thread.
TEST_F(JobManagerMtTest, TokenErrorsOffTheMainThreadArePrinted) {
    JobManager jm;
    jm.Init(Tuning(3, kNoIdleStop));
    Misuse m{&jm, jm.CreateTaskToken()};
    const int32_t other = jm.CreateTaskToken();
    const int64_t id = jm.AddJob(&ReleaseTwice, &m, false);
    ASSERT_TRUE(WaitUntil([&] { return jm.IsJobDone(id); }));
    // The job has already removed m.token, so this acquire must fail. Starting the thread only
    // after that job is done also fixes the order of the two console lines.
    std::thread plain([&] { jm.AcquireTaskToken(m.token); });
    plain.join();
    EXPECT_EQ(Console(), Format("JobManager::ReleaseTaskToken() - token %d doesn't exist\n", m.token) +
                             Format("JobManager::AcquireTaskToken() - token %d doesn't exist\n", m.token));
    EXPECT_TRUE(jm.TokenExists(other)) << "the map is otherwise untouched";
}

TEST_F(JobManagerMtTest, CancellingAHoldingJobLetsTheWaitingWorkerJobRun) {
    std::atomic<int> ran{0};
    JobManager jm;
    jm.Init(Tuning(3, kNoIdleStop));
    const int32_t token = jm.CreateTaskToken();
    // The holder sits in the main-thread queue, which nobody drains here.
    const int64_t holder = jm.AddJob(&Count, nullptr, &ran, token, nullptr, 0, true);
    // Leaves the holder's reference as the only one, so the waiter now depends on the holder
    // alone.
    jm.ReleaseTaskToken(token);
    const int64_t waiter = jm.AddJob(&Count, nullptr, &ran, -1, &token, 1, false);
    EXPECT_FALSE(jm.IsJobDone(waiter));
    ASSERT_TRUE(jm.CancelJob(holder));
    EXPECT_TRUE(WaitUntil([&] { return jm.IsJobDone(waiter); })) << "the token left with the cancelled job";
    // The one run is the waiter's; the cancelled holder never ran.
    EXPECT_EQ(ran.load(), 1);
}

struct Tally {
    std::atomic<int> ran{0};
    std::atomic<int> cancelled{0};
};
void TallyRun(void* p) {
    static_cast<Tally*>(p)->ran.fetch_add(1);
}
void TallyCancel(void* p) {
    static_cast<Tally*>(p)->cancelled.fetch_add(1);
}

// Three jobs wait on one worker for tokens that do not go away by themselves. Shutdown has to end
// that waiting and empty the queue: it calls the cancel function where there is one and otherwise
// runs the job, although its token may still be alive.
TEST_F(JobManagerMtTest, ShutdownStopsPollingWorkersAndReleasesTheTokensOfDroppedJobs) {
    Tally holder, plain, follow;
    JobManager jm;
    jm.Init(Tuning(3, kNoIdleStop));
    const int32_t held = jm.CreateTaskToken();
    const int32_t never = jm.CreateTaskToken(); // keeps every job below waiting
    // Holds one token while waiting for another, so its reference to held is still in place when
    // Shutdown drops it.
    jm.AddJob(&TallyRun, &TallyCancel, &holder, held, &never, 1, false);
    jm.AddJob(&TallyRun, nullptr, &plain, -1, &never, 1, false);
    jm.AddJob(&TallyRun, nullptr, &follow, -1, &held, 1, false);
    jm.ReleaseTaskToken(held);
    JobWorker* w = jm.GetWorker(0);
    EXPECT_TRUE(w->HasThread());
    // Waiting jobs stay in the queue and are counted there, although the worker has looked or may
    // look at them.
    EXPECT_EQ(w->GetQueuedCount(), 3);

    jm.Shutdown();
    EXPECT_EQ(holder.cancelled.load(), 1);
    EXPECT_EQ(holder.ran.load(), 0);
    EXPECT_EQ(plain.ran.load(), 1) << "a job without cancel function is run";
    EXPECT_EQ(follow.ran.load(), 1);
    EXPECT_FALSE(jm.TokenExists(held)) << "the dropped holder's reference is released";
    // Shutdown gives back only the references held by jobs; the creator's own reference to this
    // token was never released.
    EXPECT_TRUE(jm.TokenExists(never));
    EXPECT_EQ(jm.GetQueuedCount(), 0);
    EXPECT_FALSE(w->HasThread());
    EXPECT_EQ(w->GetState(), JobWorker::kNoThread);
    EXPECT_EQ(Console(), "");
}

// Many producers at once: parts on workers and on the main-thread queue, some adding a child job,
// some cancelled by the main thread, and per producer a follow-up waiting on the parts' token.
struct Producer;
struct StressPart {
    Producer* producer;
    int index;
};
// Shared by the producer thread, the workers and the main thread, hence the atomics. followId is
// written by the producer thread and read by the test thread.
struct Producer {
    JobManager* jm;
    std::vector<StressPart> parts;
    std::atomic<int> ran{0};
    std::atomic<int> cancelled{0};
    std::atomic<int> childrenQueued{0};
    std::atomic<int> childrenRan{0};
    std::atomic<int> seenByFollowUp{-1};
    std::atomic<int64_t> followId{0};
};
void StressChild(void* p) {
    static_cast<Producer*>(p)->childrenRan.fetch_add(1);
}
// Every fifth part adds a child from inside a job. The child is counted before it is queued, so
// childrenRan cannot overtake childrenQueued, and ran is raised last, so once all parts are
// counted childrenQueued is final.
void StressRun(void* p) {
    auto part = static_cast<StressPart*>(p);
    Producer* producer = part->producer;
    if (part->index % 5 == 0) {
        producer->childrenQueued.fetch_add(1);
        producer->jm->AddJob(&StressChild, producer, false);
    }
    producer->ran.fetch_add(1);
}
void StressCancel(void* p) {
    static_cast<StressPart*>(p)->producer->cancelled.fetch_add(1);
}
// Each part ends in exactly one of the two counters, so their sum must be the full number of parts
// if the token did its work.
void StressFollowUp(void* p) {
    auto producer = static_cast<Producer*>(p);
    producer->seenByFollowUp.store(producer->ran.load() + producer->cancelled.load());
}

// Four producer threads add 200 parts each while the test thread runs the main-thread queue and
// cancels some of the jobs. Run and cancelled parts must add up, however the threads interleave.
TEST_F(JobManagerMtTest, ManyThreadsAddingRunningAndCancellingKeepEveryCount) {
    constexpr int kProducers = 4;
    constexpr int kParts = 200;
    // Built at full size at once: the atomics make Producer impossible to copy or move, and parts
    // and jobs keep pointers into this vector.
    std::vector<Producer> producers(kProducers);
    JobManager jm;
    jm.Init(Tuning(6, kNoIdleStop));
    std::mutex idsMutex;
    std::vector<int64_t> ids;
    std::atomic<int> producersDone{0};

    std::vector<std::thread> threads;
    for (Producer& p : producers) {
        p.jm = &jm;
        p.parts.reserve(kParts);
        for (int i = 0; i < kParts; ++i) p.parts.push_back({&p, i});
        threads.emplace_back([&jm, &p, &idsMutex, &ids, &producersDone] {
            const int32_t token = jm.CreateTaskToken();
            for (StressPart& part : p.parts) {
                // Indices 0, 10, 20 and so on, 20 parts per producer. They run only when the test
                // thread drains its queue.
                const bool onMain = part.index % 10 == 0;
                const int64_t id = jm.AddJob(&StressRun, &StressCancel, &part, token, nullptr, 0, onMain);
                // Locked only after AddJob has returned, so by the time the id is listed the job
                // may already have run.
                std::lock_guard<std::mutex> lock(idsMutex);
                ids.push_back(id);
            }
            jm.ReleaseTaskToken(token);
            p.followId.store(jm.AddJob(&StressFollowUp, nullptr, &p, -1, &token, 1, false));
            producersDone.fetch_add(1);
        });
    }

    int cancelAttempts = 0;
    auto allFollowUpsDone = [&] {
        // Must be checked first: followId is 0 until its producer has stored it, and IsJobDone
        // reports true for 0. The producer raises producersDone only after that store.
        if (producersDone.load() < kProducers) return false;
        for (Producer& p : producers)
            if (!jm.IsJobDone(p.followId.load())) return false;
        return true;
    };
    for (int i = 0; i < 30000 && !allFollowUpsDone(); ++i) {
        // The hand clock does not move in this test, so the budget is never used up and the call
        // goes on while it finds a job it can run. Without it, the parts queued here would keep
        // their tokens alive.
        jm.RunMainThreadJobs(2000);
        std::vector<int64_t> batch;
        {
            std::lock_guard<std::mutex> lock(idsMutex);
            // Takes the whole list in one step, so the producers are not held up while the jobs
            // are cancelled.
            batch.swap(ids);
        }
        // Every third id, so a batch of 7 tries positions 0, 3 and 6. The result is ignored
        // because a job may be queued, running or finished by now.
        for (size_t k = 0; k < batch.size(); k += 3) {
            jm.CancelJob(batch[k]);
            ++cancelAttempts;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    for (auto& t : threads) t.join();
    ASSERT_TRUE(allFollowUpsDone());
    EXPECT_GT(cancelAttempts, 0);

    for (Producer& p : producers) {
        EXPECT_EQ(p.seenByFollowUp.load(), kParts)
            << "the follow-up ran after every part was run or cancelled";
        EXPECT_EQ(p.ran.load() + p.cancelled.load(), kParts);
        // Children hold no token, so the follow-up does not wait for them and some may still be
        // queued or running here.
        ASSERT_TRUE(WaitUntil([&] { return p.childrenRan.load() == p.childrenQueued.load(); }));
    }
    EXPECT_TRUE(WaitUntil([&] { return jm.GetQueuedCount() == 0; }));
    jm.Shutdown();
    for (int i = 0; i < jm.GetWorkerCount(); ++i) EXPECT_FALSE(jm.GetWorker(i)->HasThread());
    EXPECT_EQ(Console(), "");
}

// Twenty hardware threads give 18 workers, and the jobs come in faster than any check on them, so
// this is about completeness and not about which worker is chosen.
TEST_F(JobManagerMtTest, WithMoreThanEightWorkersRandomCandidatesStillRunEveryJob) {
    constexpr int kJobs = 200;
    std::atomic<int> count{0};
    JobManager jm;
    jm.Init(Tuning(20, kNoIdleStop));
    ASSERT_EQ(jm.GetWorkerCount(), 18);
    std::vector<int64_t> ids;
    for (int i = 0; i < kJobs; ++i) ids.push_back(jm.AddJob(&Count, &count, false));
    ASSERT_TRUE(WaitUntil([&] { return count.load() == kJobs; }));
    // A job body finishes a moment before its worker marks it done.
    for (int64_t id : ids) EXPECT_TRUE(WaitUntil([&] { return jm.IsJobDone(id); })) << id;
    jm.Shutdown();
    // Still the same count after Shutdown, so no job was run a second time.
    EXPECT_EQ(count.load(), kJobs);
}

} // namespace
