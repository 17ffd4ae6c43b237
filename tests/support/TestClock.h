// A test's own clock (and sleep) in place of the runner's timing primitives.
//
// The primitives are process-wide, and the collector's background thread ("GC Thread", which the
// loading of a game starts and which runs until the process ends) reads the clock on its own: with a
// test clock in place it would advance a counting clock between two readings of the test and race on
// the clock's plain variables. So the thread is stopped first; a later test that loads a game starts
// it again.
//
//   void SetUp() override { TestClock_Install(&Fake::Clock, &Fake::Sleep); }
//   void TearDown() override { TestClock_Remove(); }
#pragma once

#include "Platform/Timing.h"

// Stops the collector's background thread, installs the primitives (a null sleep keeps the system
// one) and starts a new time base on the test clock.
void TestClock_Install(TimingClockFn clock, TimingSleepFn sleep = nullptr);
// Puts the system primitives back and starts a new time base on them.
void TestClock_Remove();
