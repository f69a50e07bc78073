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

// Starts exactly the file `program`, given to CreateProcessW as its
// application name, with the rendered `line` as its command line: shown
// normally, no inherited handles, the updater's environment, working
// directory and user. Windows then neither reads the program from the
// command line nor searches for it nor adds ".exe", so the process is the
// file the caller names (a package: the very file its trust check read).
// `line` normally names the same program first; that text is only what the
// process sees as its own name.
StartedProcess StartProcess(const FsPath& program,
                            const LaunchLine& line,
                            const StartOptions& options);

}  // namespace vorn

#endif  // SUPPORT_PROCESS_WIN_H_
