// Starting a process from a LaunchLine (Windows).
#ifndef SUPPORT_PROCESS_WIN_H_
#define SUPPORT_PROCESS_WIN_H_

#include "support/launch_line.h"

namespace vorn {

// ERROR_ELEVATION_REQUIRED: CreateProcessW's refusal of a program whose
// manifest asks for administrator rights (MinGW-w64's headers lack it).
constexpr unsigned long kErrorElevationRequired = 740;

struct StartOptions {
  // Wait without time limit until the process ends.
  bool waitForExit = false;
};

class StartedProcess {
 public:
  // What ExitCode() gives when there is none to give.
  static constexpr unsigned long kNoExitCode = 0xFFFFFFFFul;

  explicit StartedProcess(bool started, unsigned long exitCode = kNoExitCode)
      : started_(started), exitCode_(exitCode) {}
  // False when creation failed; the last-error value is then the one
  // CreateProcessW set.
  bool WasStarted() const { return started_; }
  // The exit code of a process that StartProcess waited for; kNoExitCode
  // when it was not started, not waited for, or its code could not be read.
  unsigned long ExitCode() const { return exitCode_; }

 private:
  bool started_;
  unsigned long exitCode_;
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

// The file `program` with the arguments of `line` through ShellExecuteExW
// with the verb "runas" of the machine's program class
// (HKLM\Software\Classes\exefile, never the user's), and a full path: the
// shell searches for nothing. The system asks the user to let it run as administrator (for a
// program whose manifest requires it, where StartProcess fails with
// ERROR_ELEVATION_REQUIRED). Waited for as StartProcess waits, through the
// process handle the shell hands back. Not started when the user declines
// (ERROR_CANCELLED) or the shell fails; the last-error value is then the
// shell's.
StartedProcess StartProcessElevated(const FsPath& program,
                                    const LaunchLine& line,
                                    const StartOptions& options);

}  // namespace vorn

#endif  // SUPPORT_PROCESS_WIN_H_
