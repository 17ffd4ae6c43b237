// Job manager behaviour that needs no worker thread: worker counts, tokens, the main-thread queue,
// cancelling and shutting down. Jobs here go to the main-thread queue, which runs on the test thread.
#include "Platform/JobManager.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "JobManagerFixture.h"
#include "Platform/Thread.h"
#include "support/ScriptErrors.h"

namespace job_manager_test {

namespace {

using jobtest::FakeNow;
using jobtest::JobManagerTest;

// Records which job ran, in order.
struct Recorder {
    // Needs no lock: the jobs that use it sit in the main-thread queue and run on the test thread.
    std::vector<int> ran;
    std::vector<int> cancelled;
};

struct Tagged {
    Recorder* recorder;
    int tag;
};

void RecordRun(void* p) {
    auto t = static_cast<Tagged*>(p);
    t->recorder->ran.push_back(t->tag);
}
void RecordCancel(void* p) {
    auto t = static_cast<Tagged*>(p);
    t->recorder->cancelled.push_back(t->tag);
}
// A valid run function for tests that care only about queueing, ids or tokens.
void Nothing(void*) {}

// Adds a main-thread job for each tag.
std::vector<Tagged> Tags(Recorder* r, int first, int count) {
    // Only builds the arguments. Callers pass the address of each element to AddJob, so the vector
    // must not grow or go away while those jobs are queued.
    std::vector<Tagged> tags;
    for (int i = 0; i < count; ++i) tags.push_back({r, first + i});
    return tags;
}

// The count is hardware threads less two, but never below one: 20 gives 18 and 3 gives 1, while 0
// would give -2 and is raised to 1.
TEST(JobManagerInit, WorkerCountIsHardwareThreadsLessTwoAndAtLeastOne) {
    struct Case {
        int32_t hardware;
        int32_t workers;
    };
    const Case cases[] = {{8, 6}, {2, 1}, {0, 1}, {3, 1}, {1, 1}, {4, 2}, {20, 18}};
    for (const Case& c : cases) {
        JobManager jm;
        JobManagerTuning tuning;
        tuning.hardwareThreads = c.hardware;
        jm.Init(tuning);
        ASSERT_EQ(jm.GetWorkerCount(), c.workers) << "hardware threads " << c.hardware;
        for (int32_t i = 0; i < jm.GetWorkerCount(); ++i) {
            JobWorker* w = jm.GetWorker(i);
            EXPECT_EQ(w->GetIndex(), i);
            EXPECT_TRUE(w->IsThreadWorker());
            EXPECT_FALSE(w->HasThread()) << "workers start their threads on demand";
            EXPECT_EQ(w->GetState(), JobWorker::kNoThread);
            EXPECT_EQ(w->GetCapacity(), 8);
        }
        // The main-thread queue is a JobWorker as well, told apart by index -1 and by having no
        // thread of its own.
        EXPECT_EQ(jm.GetMainThreadQueue()->GetIndex(), -1);
        EXPECT_FALSE(jm.GetMainThreadQueue()->IsThreadWorker());
    }
}

// The token is passed both as the one to hold and as the one to wait for, so a reference taken
// before the null check would show up later as a token that outlives its release.
TEST_F(JobManagerTest, NullRunFunctionIsRefusedAndTakesNoTokenReference) {
    JobManager jm;
    jm.Init(Tuning(4));
    const int32_t token = jm.CreateTaskToken();
    for (bool onMain : {true, false}) {
        EXPECT_EQ(jm.AddJob(nullptr, &Nothing, nullptr, token, &token, 1, onMain), -1);
        EXPECT_EQ(jm.AddJob(nullptr, nullptr, onMain), -1);
    }
    EXPECT_EQ(jm.GetQueuedCount(), 0);
    for (int32_t i = 0; i < jm.GetWorkerCount(); ++i) EXPECT_FALSE(jm.GetWorker(i)->HasThread());
    // Had a refused call taken a reference, this release would not be the last one.
    jm.ReleaseTaskToken(token);
    EXPECT_FALSE(jm.TokenExists(token)) << "one release removes the creator's only reference";
    EXPECT_EQ(Console(), "");
}

TEST_F(JobManagerTest, JobIdsArePositiveAndRiseOneByOne) {
    JobManager jm;
    const int64_t first = jm.AddJob(&Nothing, nullptr, true);
    const int64_t second = jm.AddJob(&Nothing, nullptr, true);
    EXPECT_GE(first, 1) << "0 is taken as failure by callers";
    // Holds because nothing else adds a job to this manager in between.
    EXPECT_EQ(second, first + 1);
}

TEST_F(JobManagerTest, WithoutWorkersJobsGoToTheMainThreadQueue) {
    Recorder r;
    auto tags = Tags(&r, 0, 2);
    JobManager jm; // not initialised: no workers
    jm.AddJob(&RecordRun, &tags[0], false);
    jm.AddJob(&RecordRun, &tags[1], false);
    EXPECT_EQ(jm.GetMainThreadQueue()->GetQueuedCount(), 2);
    // Without Init this manager never got the hand clock, so the budget is simply made large
    // enough for both jobs.
    jm.RunMainThreadJobs(1000000);
    EXPECT_EQ(r.ran, (std::vector<int>{0, 1}));
}

// Each job moves the hand clock on by 10 microseconds.
struct TimedJob {
    Recorder* recorder;
    int tag;
};
void RunAndSpend10(void* p) {
    auto t = static_cast<TimedJob*>(p);
    t->recorder->ran.push_back(t->tag);
    FakeNow().fetch_add(10);
}

// The budget is compared with the time spent after each job, and the rest is returned, never below
// 0. With 25, the clock stands at 10, 20 and 30 after the jobs, so three run and 0 is left. With
// 10, the first job uses it up exactly and the run stops. With 100, all five take 50 and 50 is
// left.
TEST_F(JobManagerTest, MainThreadJobsRunUntilTheBudgetIsSpent) {
    struct Case {
        int64_t budget;
        size_t ran;
        int64_t left;
    };
    // A zero budget still runs one job; the check comes after each job.
    const Case cases[] = {{0, 1, 0}, {10, 1, 0}, {25, 3, 0}, {45, 5, 0}, {100, 5, 50}};
    for (const Case& c : cases) {
        // Declared before the manager: its destructor still runs what is left in the queue.
        Recorder r;
        std::vector<TimedJob> jobs;
        for (int i = 0; i < 5; ++i) jobs.push_back({&r, i});
        JobManager jm;
        jm.Init(Tuning(4));
        for (auto& j : jobs) jm.AddJob(&RunAndSpend10, &j, true);
        EXPECT_EQ(jm.RunMainThreadJobs(c.budget), c.left) << "budget " << c.budget;
        EXPECT_EQ(r.ran.size(), c.ran) << "budget " << c.budget;
        // Jobs the budget did not reach stay queued: 2 of 5 for a budget of 25.
        EXPECT_EQ(jm.GetQueuedCount(), int32_t(5 - c.ran));
        for (size_t i = 0; i < r.ran.size(); ++i) EXPECT_EQ(r.ran[i], int(i)) << "first in, first run";
    }
}

// The waiting job sits at the front of the queue, so the queue must pass over it to reach the
// parts and still run it later, once the token is gone.
TEST_F(JobManagerTest, FollowUpWaitsUntilEveryPartHasReleasedTheToken) {
    Recorder r;
    JobManager jm;
    jm.Init(Tuning(4));
    Tagged followUp{&r, 100};
    auto parts = Tags(&r, 0, 3);

    const int32_t token = jm.CreateTaskToken();
    // The follow-up is queued first, so only its wait keeps it behind the parts.
    const int64_t followId = jm.AddJob(&RecordRun, nullptr, &followUp, -1, &token, 1, true);
    // Each part takes its own reference, which makes four together with the creator's.
    for (auto& p : parts) jm.AddJob(&RecordRun, nullptr, &p, token, nullptr, 0, true);

    // A budget of 0 runs one job per call, so three calls run the three parts.
    for (int i = 0; i < 3; ++i) jm.RunMainThreadJobs(0);
    EXPECT_EQ(r.ran, (std::vector<int>{0, 1, 2}));
    EXPECT_TRUE(jm.TokenExists(token)) << "the creator still holds its reference";
    // Only the follow-up is left now, and it is not ready, so this call returns without running
    // anything.
    jm.RunMainThreadJobs(0);
    EXPECT_EQ(r.ran.size(), 3u) << "the follow-up may not run while the token lives";
    EXPECT_FALSE(jm.IsJobDone(followId));

    // The last reference goes here, which removes the token and makes the follow-up ready.
    jm.ReleaseTaskToken(token);
    EXPECT_FALSE(jm.TokenExists(token));
    jm.RunMainThreadJobs(0);
    EXPECT_EQ(r.ran, (std::vector<int>{0, 1, 2, 100}));
    EXPECT_TRUE(jm.IsJobDone(followId));
    EXPECT_EQ(Console(), "");
}

// Uses one token that lives and one that is gone. Errors on the second must neither bring it back
// nor change the reference count of the first.
TEST_F(JobManagerTest, TokenMisuseIsReportedAndLeavesTheMapAlone) {
    JobManager jm;
    const int32_t kept = jm.CreateTaskToken();
    jm.AcquireTaskToken(kept); // 2 references
    const int32_t gone = jm.CreateTaskToken();
    jm.ReleaseTaskToken(gone);
    EXPECT_EQ(Console(), "") << "the last reference removes the token quietly";

    // On the main thread a token error is a script error that unwinds to the caller.
    EXPECT_EQ(CaptureScriptError([&] { jm.ReleaseTaskToken(gone); }).value_or("<none>"),
              Format("JobManager::ReleaseTaskToken() - token %d doesn't exist\n", gone));
    EXPECT_EQ(CaptureScriptError([&] { jm.AcquireTaskToken(gone); }).value_or("<none>"),
              Format("JobManager::AcquireTaskToken() - token %d doesn't exist\n", gone));
    EXPECT_EQ(Console(), "") << "raised, not printed";
    EXPECT_FALSE(jm.TokenExists(gone)) << "a failed acquire creates nothing";

    // The other token kept both its references through all that.
    jm.ReleaseTaskToken(kept);
    // Two references, so the first release leaves one and the second removes the token.
    EXPECT_TRUE(jm.TokenExists(kept));
    jm.ReleaseTaskToken(kept);
    EXPECT_FALSE(jm.TokenExists(kept));
    EXPECT_EQ(Console(), "") << "releasing real references reports nothing";
}

// One living token among those asked about is enough. The count limits how many are looked at:
// with 1 only the dead token is seen. A null list, or a count of 0 or less, means that none is
// alive.
TEST_F(JobManagerTest, TokensAliveAsksWhetherAnyOfTheTokensExists) {
    JobManager jm;
    const int32_t alive = jm.CreateTaskToken();
    const int32_t dead = jm.CreateTaskToken();
    jm.ReleaseTaskToken(dead);
    const int32_t both[] = {dead, alive};
    const int32_t deadOnly[] = {dead, 12345};
    EXPECT_TRUE(jm.TokensAlive(both, 2));
    EXPECT_FALSE(jm.TokensAlive(both, 1));
    EXPECT_FALSE(jm.TokensAlive(deadOnly, 2));
    EXPECT_FALSE(jm.TokensAlive(nullptr, 2));
    EXPECT_FALSE(jm.TokensAlive(both, 0));
    EXPECT_FALSE(jm.TokensAlive(both, -1));
    EXPECT_TRUE(jm.TokenExists(alive));
    EXPECT_FALSE(jm.TokenExists(dead));
    // -1 is what callers pass to AddJob for no token, so it must never count as an existing one.
    EXPECT_FALSE(jm.TokenExists(-1));
}

TEST_F(JobManagerTest, TokensAreDistinctAndTheMapGrowsPastItsFirstEightEntries) {
    JobManager jm;
    JobManager_InitTokenMap(&jm);
    std::vector<int32_t> tokens;
    for (int i = 0; i < 50; ++i) tokens.push_back(jm.CreateTaskToken());
    // Compares neighbours only; the checks after the releases would also notice two entries
    // sharing a value if one of them was released.
    for (size_t i = 1; i < tokens.size(); ++i) EXPECT_NE(tokens[i], tokens[i - 1]);
    for (int32_t t : tokens) EXPECT_TRUE(jm.TokenExists(t));
    // Removes every second token, 25 of the 50, so the lookups that follow have to work in a map
    // with entries taken out between others.
    for (size_t i = 0; i < tokens.size(); i += 2) jm.ReleaseTaskToken(tokens[i]);
    for (size_t i = 0; i < tokens.size(); ++i) EXPECT_EQ(jm.TokenExists(tokens[i]), i % 2 == 1);
    EXPECT_EQ(Console(), "");
}

// A job that looks at its own state while it runs.
struct SelfCheck {
    JobManager* jm;
    int64_t id;
    // Both flags start as true, the wrong answer, so a job that never ran makes the test fail.
    bool doneWhileRunning = true;
    bool cancelledWhileRunning = true;
};
void CheckSelf(void* p) {
    auto s = static_cast<SelfCheck*>(p);
    s->doneWhileRunning = s->jm->IsJobDone(s->id);
    s->cancelledWhileRunning = s->jm->CancelJob(s->id);
}

TEST_F(JobManagerTest, IsJobDoneFollowsAJobFromQueuedThroughRunningToFinished) {
    JobManager jm;
    jm.Init(Tuning(4));
    // Ids that were never handed out count as done, so a caller holding 0 or -1 from a failed
    // AddJob does not wait forever.
    for (int64_t never : {int64_t(0), int64_t(-1), INT64_MAX}) EXPECT_TRUE(jm.IsJobDone(never));

    SelfCheck s{&jm, -1};
    // The id can be filled in after the call because a main-thread job does not run before
    // RunMainThreadJobs.
    s.id = jm.AddJob(&CheckSelf, &s, true);
    EXPECT_FALSE(jm.IsJobDone(s.id)) << "queued";
    jm.RunMainThreadJobs(0);
    EXPECT_FALSE(s.doneWhileRunning) << "running";
    EXPECT_FALSE(s.cancelledWhileRunning) << "a running job is not found by CancelJob";
    EXPECT_TRUE(jm.IsJobDone(s.id)) << "finished";
}

// Takes a job from the middle and then the one at the front, so that closing the gap is tested in
// both places.
TEST_F(JobManagerTest, CancelRemovesOnlyThatJobAndCallsItsCancelFunction) {
    Recorder r;
    JobManager jm;
    jm.Init(Tuning(4));
    auto tags = Tags(&r, 0, 6);
    std::vector<int64_t> ids;
    for (auto& t : tags) ids.push_back(jm.AddJob(&RecordRun, &RecordCancel, &t, -1, nullptr, 0, true));

    EXPECT_TRUE(jm.CancelJob(ids[2]));
    EXPECT_TRUE(jm.CancelJob(ids[0]));
    EXPECT_FALSE(jm.CancelJob(ids[2])) << "already gone";
    EXPECT_TRUE(jm.IsJobDone(ids[2]));
    // In the order of the CancelJob calls, not of the queue. The failed third call did not run the
    // cancel function again.
    EXPECT_EQ(r.cancelled, (std::vector<int>{2, 0}));
    EXPECT_EQ(jm.GetQueuedCount(), 4);

    // A job without cancel function is removed all the same.
    Tagged plain{&r, 9};
    // The three-argument AddJob takes no cancel function.
    const int64_t plainId = jm.AddJob(&RecordRun, &plain, true);
    EXPECT_TRUE(jm.CancelJob(plainId));

    jm.RunMainThreadJobs(1000000);
    EXPECT_EQ(r.ran, (std::vector<int>{1, 3, 4, 5})) << "the others keep their order";
    EXPECT_EQ(r.cancelled, (std::vector<int>{2, 0}));
}

TEST_F(JobManagerTest, CancellingAHoldingJobReleasesItsTokenSoTheFollowUpRuns) {
    Recorder r;
    JobManager jm;
    jm.Init(Tuning(4));
    Tagged part{&r, 1};
    Tagged followUp{&r, 2};
    const int32_t token = jm.CreateTaskToken();
    const int64_t partId = jm.AddJob(&RecordRun, &RecordCancel, &part, token, nullptr, 0, true);
    // From here on the queued part holds the only reference.
    jm.ReleaseTaskToken(token);
    jm.AddJob(&RecordRun, nullptr, &followUp, -1, &token, 1, true);

    ASSERT_TRUE(jm.CancelJob(partId));
    EXPECT_FALSE(jm.TokenExists(token)) << "the cancelled job's reference must go with it";
    // One call with a budget of 0 is enough, as the follow-up is the only job left and nothing
    // holds it back.
    jm.RunMainThreadJobs(0);
    EXPECT_EQ(r.ran, (std::vector<int>{2}));
    EXPECT_EQ(r.cancelled, (std::vector<int>{1}));
    EXPECT_EQ(Console(), "");
}

// The queue is a ring, so once its tail has wrapped, the jobs no longer lie in memory in the order
// they were added. Growing must put them back in that order.
TEST_F(JobManagerTest, QueueKeepsItsOrderWhenItGrowsWhileWrapped) {
    Recorder r;
    JobManager jm;
    jm.Init(Tuning(4));
    auto tags = Tags(&r, 0, 15);
    for (int i = 0; i < 5; ++i) jm.AddJob(&RecordRun, &tags[i], true);
    for (int i = 0; i < 3; ++i) jm.RunMainThreadJobs(0); // head moves to slot 3
    // Slots 5..7 fill, the tail wraps to the front, and the ring doubles twice.
    for (int i = 5; i < 15; ++i) jm.AddJob(&RecordRun, &tags[i], true);
    JobWorker* q = jm.GetMainThreadQueue();
    // Five added and three run leave two, and ten more make 12. That is also the peak, as the
    // queue held at most five before.
    EXPECT_EQ(q->GetQueuedCount(), 12);
    EXPECT_EQ(q->GetHighestQueuedCount(), 12);
    EXPECT_EQ(q->GetCapacity(), 16);
    jm.RunMainThreadJobs(1000000);
    std::vector<int> expected;
    for (int i = 0; i < 15; ++i) expected.push_back(i);
    EXPECT_EQ(r.ran, expected);
    EXPECT_EQ(q->GetQueuedCount(), 0);
}

struct Thrower {
    int runs = 0;
};
void Throw(void* p) {
    ++static_cast<Thrower*>(p)->runs;
    throw std::runtime_error("disk on fire");
}
// Throws something that is not a std::exception, so there is no message text to report.
void ThrowInt(void* p) {
    ++static_cast<Thrower*>(p)->runs;
    throw 7;
}

// Both failing jobs hold the token that the third job waits for. The third runs only if the token
// is released after each kind of throw.
TEST_F(JobManagerTest, AThrowingJobIsReportedAndReleasesItsToken) {
    Thrower t;
    Recorder r;
    JobManager jm;
    jm.Init(Tuning(4));
    Tagged after{&r, 1};
    const int32_t token = jm.CreateTaskToken();
    const int64_t a = jm.AddJob(&Throw, nullptr, &t, token, nullptr, 0, true);
    const int64_t b = jm.AddJob(&ThrowInt, nullptr, &t, token, nullptr, 0, true);
    jm.ReleaseTaskToken(token);
    jm.AddJob(&RecordRun, nullptr, &after, -1, &token, 1, true);

    // Neither exception may reach the caller, and the jobs behind a failing one must still run.
    EXPECT_NO_THROW(jm.RunMainThreadJobs(1000000));
    EXPECT_EQ(t.runs, 2);
    EXPECT_EQ(r.ran, (std::vector<int>{1}));
    EXPECT_FALSE(jm.TokenExists(token));
    EXPECT_TRUE(jm.IsJobDone(a));
    const std::string out = Console();
    EXPECT_NE(out.find("Job " + std::to_string(a) + " ended with an exception: disk on fire\n"),
              std::string::npos)
        << out;
    // An int carries no text, so the line ends after the word exception.
    EXPECT_NE(out.find("Job " + std::to_string(b) + " ended with an exception\n"), std::string::npos) << out;
}

// The same bad token is tried on both kinds of thread. On the main thread the error stops AddJob
// before it queues anything; elsewhere it is printed and AddJob carries on.
TEST_F(JobManagerTest, AHoldTokenThatDoesNotExistIsReportedAndTheJobStillRuns) {
    Recorder r;
    JobManager jm;
    jm.Init(Tuning(4));
    Tagged job{&r, 5};
    const int32_t token = jm.CreateTaskToken();
    jm.ReleaseTaskToken(token);
    int64_t id = 0;
    EXPECT_EQ(CaptureScriptError([&] {
                  id = jm.AddJob(&RecordRun, nullptr, &job, token, nullptr, 0, true);
              }).value_or("<none>"),
              Format("JobManager::AcquireTaskToken() - token %d doesn't exist\n", token));
    // Still the starting value, because the error left the lambda before the assignment.
    EXPECT_EQ(id, 0) << "on the main thread the error unwinds before anything is queued";
    EXPECT_EQ(jm.GetQueuedCount(), 0);

    // Off the main thread the error is printed and the job runs without a token.
    std::thread worker([&] { id = jm.AddJob(&RecordRun, nullptr, &job, token, nullptr, 0, true); });
    // The join makes it correct to read id here although another thread wrote it.
    worker.join();
    EXPECT_GE(id, 1);
    EXPECT_EQ(Console(), Format("JobManager::AcquireTaskToken() - token %d doesn't exist\n", token));
    jm.RunMainThreadJobs(0);
    EXPECT_EQ(r.ran, (std::vector<int>{5}));
    // The single line is the failed acquire. Had the job been queued with the dead token,
    // finishing it would have printed a second line for the release.
    EXPECT_EQ(Occurrences(Console(), "JobManager::"), 1) << "no release of a reference never taken";
}

// A flushed job that queues another one.
struct Chain {
    JobManager* jm;
    Recorder* recorder;
    Tagged next;
};
// Queues a further job while Shutdown is emptying the queue, so Shutdown has to look again and not
// just work through the jobs it found at the start.
void RunAndQueueNext(void* p) {
    auto c = static_cast<Chain*>(p);
    c->recorder->ran.push_back(0);
    c->jm->AddJob(&RecordRun, &RecordCancel, &c->next, -1, nullptr, 0, true);
}

// The queue is emptied from the front: job 1 has a cancel function and is cancelled, 2 has none
// and is run, and 3 is run although its token is alive. The chain then records 0 and queues 4,
// which is cancelled in its turn. Hence 1, 4 in one list and 2, 3, 0 in the other.
TEST_F(JobManagerTest, ShutdownRunsOrCancelsEverythingQueuedAndReleasesTokens) {
    Recorder r;
    JobManager jm;
    jm.Init(Tuning(4));
    Tagged withCancel{&r, 1};
    Tagged withoutCancel{&r, 2};
    Tagged waiting{&r, 3};
    Chain chain{&jm, &r, {&r, 4}};
    const int32_t token = jm.CreateTaskToken();
    jm.AddJob(&RecordRun, &RecordCancel, &withCancel, token, nullptr, 0, true);
    jm.AddJob(&RecordRun, nullptr, &withoutCancel, token, nullptr, 0, true);
    jm.AddJob(&RecordRun, nullptr, &waiting, -1, &token, 1, true); // its token never goes
    jm.AddJob(&RunAndQueueNext, nullptr, &chain, -1, nullptr, 0, true);

    jm.Shutdown();
    EXPECT_EQ(r.cancelled, (std::vector<int>{1, 4}));
    EXPECT_EQ(r.ran, (std::vector<int>{2, 3, 0}));
    EXPECT_EQ(jm.GetQueuedCount(), 0);
    // The token had three references: the creator's and those of the first two jobs. This release
    // removes it only if Shutdown gave back both of the others.
    jm.ReleaseTaskToken(token);
    EXPECT_FALSE(jm.TokenExists(token)) << "only the creator's reference was left";
    EXPECT_EQ(Console(), "");
}

} // namespace

// Off the main thread a token error is only printed: the error raiser must not unwind a worker.
TEST_F(JobManagerTest, TokenErrorsOffTheMainThreadArePrinted) {
    // Tokens need no workers, so Init is not called.
    JobManager jm;
    const int32_t gone = jm.CreateTaskToken();
    jm.ReleaseTaskToken(gone);
    std::thread worker([&] { jm.ReleaseTaskToken(gone); }); // a new thread carries no marker
    worker.join();
    // Read after the join, so the line is there; it is the same text that the main thread would
    // get as a script error.
    EXPECT_EQ(Console(), Format("JobManager::ReleaseTaskToken() - token %d doesn't exist\n", gone));
    EXPECT_FALSE(jm.TokenExists(gone));
}

} // namespace job_manager_test
