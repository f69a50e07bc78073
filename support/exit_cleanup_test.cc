/*
 * Checks which clean-up callbacks run and in what order. The callbacks append a letter to the
 * Recorder passed as their context, so its string shows the order of the calls. The recorder is
 * declared outside the scope's block because the callbacks write to it from the scope's
 * destructor.
 */
#include "support/exit_cleanup.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

struct Recorder {
  std::string order;
};

void AppendA(void* context) {
  static_cast<Recorder*>(context)->order += 'a';
}
void AppendB(void* context) {
  static_cast<Recorder*>(context)->order += 'b';
}
void AppendC(void* context) {
  static_cast<Recorder*>(context)->order += 'c';
}
// Runs while the scope still counts as open and the registry's lock is released, so registering
// here is accepted and does not deadlock.
void AppendAndRegisterC(void* context) {
  static_cast<Recorder*>(context)->order += 'r';
  RegisterExitCleanup(AppendC, context);
}

TEST(ExitCleanupTest, RunsInReverseOrderWhenScopeCloses) {
  Recorder recorder;
  {
    ExitCleanupScope scope;
    EXPECT_TRUE(RegisterExitCleanup(AppendA, &recorder));
    EXPECT_TRUE(RegisterExitCleanup(AppendB, &recorder));
    EXPECT_EQ(recorder.order, "");
  }
  EXPECT_EQ(recorder.order, "ba");
}

TEST(ExitCleanupTest, RefusedWithoutScope) {
  Recorder recorder;
  EXPECT_FALSE(RegisterExitCleanup(AppendA, &recorder));
  { ExitCleanupScope scope; }
  EXPECT_EQ(recorder.order, "");
}

TEST(ExitCleanupTest, CallbackRegisteredDuringCleanupStillRuns) {
  Recorder recorder;
  {
    ExitCleanupScope scope;
    RegisterExitCleanup(AppendA, &recorder);
    RegisterExitCleanup(AppendAndRegisterC, &recorder);
  }
  // The new c goes on top of the waiting a, hence rca and not rac.
  EXPECT_EQ(recorder.order, "rca");
  // Everything ran once; the next scope starts empty.
  { ExitCleanupScope scope; }
  EXPECT_EQ(recorder.order, "rca");
}

}  // namespace
}  // namespace vorn
