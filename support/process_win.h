// Starting a process from a LaunchLine (Windows).
#ifndef SUPPORT_PROCESS_WIN_H_
#define SUPPORT_PROCESS_WIN_H_

#include "support/launch_line.h"

namespace vorn {

struct StartOptions {
  // Wait without time limit until the process ends.
  bool waitForExit = false;
};

class StartedProcess {
 public:
  explicit StartedProcess(bool started) : started_(started) {}
  // False when creation failed; the last-error value is then the one
  // CreateProcessW set.
  bool WasStarted() const { return started_; }

 private:
  bool started_;
};

// CreateProcessW with the rendered line and no application name: shown
// normally, no inherited handles, the updater's environment, working
// directory and user.
StartedProcess StartProcess(const LaunchLine& line, const StartOptions& options);

}  // namespace vorn

#endif  // SUPPORT_PROCESS_WIN_H_
