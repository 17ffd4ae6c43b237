/*
 * Allocates an object on a worker thread and then on the marked main thread, comparing what each
 * prints. Off the main thread a warning is written, but the object is still made and entered in
 * the object table; on the main thread nothing is printed.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "Files/Value/QxObjectBase.h"
#include "Platform/Thread.h"
#include "support/CaptureStdout.h"

namespace {

TEST(ObjectThreadTest, AllocatingOffTheMainThreadWarnsAndProceeds) {
    MainThread_SetMarker(); // this test thread is the main thread
    QxObjectBase* made = nullptr;
    CaptureStdout capture;
    std::thread worker([&] { made = QxObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false); });
    // The join must come before the captured text and the pointer are read, since the worker
    // writes both.
    worker.join();
    const std::string out = capture.Finish();
    ASSERT_NE(made, nullptr);
    EXPECT_GE(made->m_tableIndex, 0);
    // The text is compared exactly, including the 0x07 byte inside it.
    EXPECT_EQ(out, "THREAD SAFETY ERROR, this code can only be executed on the main thread:\n"
                   "You are allocating a struct/array on a thread - this can also be caused by putting an "
                   "object\x07rray into a data structure (i.e. a ds_map) on a thread\n");
    QxObjectBase::FreeToPool(made, false);

    CaptureStdout quiet;
    QxObjectBase* mainMade = QxObjectBase_Alloc(0, VALUE_UNSET, OBJECT_KIND_PLAIN, false);
    EXPECT_EQ(quiet.Finish(), "");
    QxObjectBase::FreeToPool(mainMade, false);
    ObjectPool_FreeAll();
}

} // namespace
