/*
 * Checks on a single thread that whichever comes first, stop or finish, decides the run.
 */
#include "chrome/installer/setup/auto_update/worker_stop.h"

#include <gtest/gtest.h>

namespace vorn {
namespace {

int listenerCalls = 0;
void CountListenerCall() {
  ++listenerCalls;
}

// The phase and the listener are global to the process, so both are restored around each test.
class WorkerStopTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetWorkerStop();
    listenerCalls = 0;
    SetWorkerStopListener(&CountListenerCall);
  }
  void TearDown() override {
    SetWorkerStopListener(nullptr);
    ResetWorkerStop();
  }
};

// The second request finds the phase already changed and skips the listener.
TEST_F(WorkerStopTest, StopWhileRunningIsSeenAndWakesOnce) {
  EXPECT_FALSE(WorkerStopRequested());
  RequestWorkerStop();
  RequestWorkerStop();
  EXPECT_TRUE(WorkerStopRequested());
  EXPECT_EQ(listenerCalls, 1);
  // The worker ending afterwards does not undo the stop: the run still
  // counts as closed while it ran.
  MarkWorkerFinished();
  EXPECT_TRUE(WorkerStopRequested());
}

TEST_F(WorkerStopTest, StopAfterTheWorkerFinishedChangesNothing) {
  MarkWorkerFinished();
  RequestWorkerStop();
  EXPECT_FALSE(WorkerStopRequested());
  EXPECT_EQ(listenerCalls, 0);
}

// The count of 2 is one call per run: the reset restores the phase but keeps the listener.
TEST_F(WorkerStopTest, ResetStartsAFreshRun) {
  RequestWorkerStop();
  ResetWorkerStop();
  EXPECT_FALSE(WorkerStopRequested());
  RequestWorkerStop();
  EXPECT_TRUE(WorkerStopRequested());
  EXPECT_EQ(listenerCalls, 2);
}

}  // namespace
}  // namespace vorn
