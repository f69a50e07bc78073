// Crash points (test builds only): a run can be ended the way a crash, a
// kill or a power cut ends it, right after any one of its file mutations,
// so that tests can try every point of an installation. The environment
// variable given to ArmCrashPoints holds N; the process then ends itself
// with TerminateProcess (exit code kCrashPointExit) right after its Nth
// mutation (a file or folder created, written, flushed, renamed, deleted,
// copied, linked, or its attributes or security changed). With
// "N,wait=<file>" it pauses there instead, for a test to change the folders
// at that point: it makes "<file>.reached" and goes on once the test has
// made <file> (or after a minute). Without the variable, or in any other
// build, nothing happens.
#ifndef SUPPORT_CRASH_POINTS_WIN_H_
#define SUPPORT_CRASH_POINTS_WIN_H_

namespace vorn {

constexpr unsigned kCrashPointExit = 222;

#if defined(VORN_CRASH_POINTS)
void ArmCrashPoints(const wchar_t* variable);
void AfterMutation();
#else
inline void ArmCrashPoints(const wchar_t*) {}
inline void AfterMutation() {}
#endif

// Counts a mutation that took place (`done`) and passes `done` on.
inline bool Mutated(bool done) {
  if (done)
    AfterMutation();
  return done;
}

}  // namespace vorn

#endif  // SUPPORT_CRASH_POINTS_WIN_H_
