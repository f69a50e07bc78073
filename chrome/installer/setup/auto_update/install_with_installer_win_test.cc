// The normal installation's start of the installer, with the process start
// in place of CreateProcessW and the shell: an installer that needs
// administrator rights (740) is started again through
// the consent prompt in the visible mode and left not started, with the
// reason logged, in a silent run; an abort event the updater may not open
// still stops the installation.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "chrome/installer/setup/auto_update/job_result.h"
#include "chrome/installer/setup/auto_update/qx_auto_update.h"
#include "chrome/installer/setup/auto_update/run_state.h"
#include "support/launch_line.h"
#include "support/log.h"
#include "support/named_objects_win.h"
#include "support/process_win.h"
#include "support/text.h"

namespace vorn {
namespace {

// What the starters were asked and what they answer.
struct Script {
  // Each value is a Win32 error code that the matching starter leaves as the last error; anything
  // but 0 also makes that starter answer "not started".
  DWORD startError = 0;     // 0: started
  DWORD elevatedError = 0;  // 0: started
  std::vector<std::u16string> started, elevated;
};
// Shared because the starters are plain functions without a context argument. SetUp and each table
// case replace it whole, so no call recorded earlier leaks into the next check.
Script script;

StartedProcess Start(const FsPath& program, const LaunchLine& line, const StartOptions& options) {
  EXPECT_TRUE(options.waitForExit);
  EXPECT_EQ(program, line.Program());
  script.started.push_back(line.Render());
  // Set last, after the expectations and the push_back, which could change the thread's last error
  // before the caller reads it.
  SetLastError(script.startError);
  return StartedProcess(script.startError == 0);
}

StartedProcess StartElevated(const FsPath& program,
                             const LaunchLine& line,
                             const StartOptions& options) {
  EXPECT_TRUE(options.waitForExit);
  EXPECT_EQ(program, line.Program());
  script.elevated.push_back(line.Render());
  SetLastError(script.elevatedError);
  return StartedProcess(script.elevatedError == 0);
}

std::vector<std::string> logged;
LogTime Now() { return LogTime{}; }
uint32_t LastError() { return GetLastError(); }
void Restore(uint32_t value) { SetLastError(value); }
void Write(SeverityCode, std::string_view line) { logged.emplace_back(line); }

// Null together with ERROR_ACCESS_DENIED stands for an event that exists but may not be opened, as
// opposed to one that is not there.
void* OpenRefused(unsigned long, int, const wchar_t*) {
  SetLastError(ERROR_ACCESS_DENIED);
  return nullptr;
}

class InstallWithInstallerTest : public testing::Test {
 protected:
  // visibleMode and the event name are process-wide, so both are saved here and put back in
  // TearDown.
  void SetUp() override {
    script = Script();
    logged.clear();
    savedVisible_ = visibleMode;
    savedAbortName_ = abortInstallerEventName;
    // The process id keeps the name apart from an updater's real event and from a second test
    // process running in the same session. No test creates the event, so a normal open finds
    // nothing.
    abortInstallerEventName =
        u"Local\\vorn_install_with_installer_test_" +
        DecodeUtf8(std::to_string(GetCurrentProcessId())) + u"_updater_abort_installer";
    SetProcessStartersForTesting(&starters_);
    SetLogPlatformForTesting(&platform_);
  }
  // The starters and the log platform are members of the fixture. Their pointers have to be
  // withdrawn here, before the fixture is destroyed.
  void TearDown() override {
    SetLogPlatformForTesting(nullptr);
    SetProcessStartersForTesting(nullptr);
    SetEventOpenerForTesting(nullptr);
    visibleMode = savedVisible_;
    abortInstallerEventName = savedAbortName_;
  }

  // Joins the lines without a separator, so an empty result means that nothing was logged except
  // possibly empty lines.
  std::string Log() const {
    std::string all;
    for (const std::string& line : logged)
      all += line;
    return all;
  }

  const FsPath package_ = u"C:\\Temp\\vorn_setup.exe";
  // The expected command line: the program path in quotes, then the one switch.
  const std::u16string line_ = u"\"C:\\Temp\\vorn_setup.exe\" --qx-auto-update";

 private:
  ProcessStarters starters_ = {Start, StartElevated};
  LogPlatform platform_ = {Now, LastError, Restore, Write};
  bool savedVisible_ = false;
  std::u16string savedAbortName_;
};

// The log shows errors in hexadecimal: 740 appears as 2e4, ERROR_CANCELLED (1223) as 4c7 and
// ERROR_BAD_EXE_FORMAT (193) as c1. Only 740 in the visible mode may lead to an elevated start.
TEST_F(InstallWithInstallerTest, ByModeAndStartError) {
  const struct Case {
    const char* name;
    bool visible;
    DWORD startError, elevatedError;
    JobResult result;
    size_t elevatedStarts;
    // Texts that must occur in the log; an empty list demands an empty log.
    std::vector<std::string> logHas;
  } cases[] = {
      {"started", true, 0, 0, kResultOk, 0, {}},
      {"needs rights, visible", true, kErrorElevationRequired, 0, kResultOk, 1, {}},
      {"needs rights, visible, user declines", true, kErrorElevationRequired, ERROR_CANCELLED,
       kResultInstallerNotStarted, 1,
       {"installer failed  to start last error=4c7"}},
      {"needs rights, silent", false, kErrorElevationRequired, 0, kResultInstallerNotStarted, 0,
       {"installer needs administrator rights, which a silent run does not ask for",
        "installer failed  to start last error=2e4"}},
      {"other failure, visible", true, ERROR_BAD_EXE_FORMAT, 0, kResultInstallerNotStarted, 0,
       {"installer failed  to start last error=c1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole table, so each case clears the recorded starts and the log
    // itself.
    script = Script();
    script.startError = c.startError;
    script.elevatedError = c.elevatedError;
    logged.clear();
    visibleMode = c.visible;
    EXPECT_EQ(InstallWithInstaller(package_), c.result);
    EXPECT_EQ(script.started, std::vector<std::u16string>{line_});
    // Builds elevatedStarts copies of the line: 0 gives an empty list, 1 demands the same command
    // line as the first start.
    EXPECT_EQ(script.elevated, std::vector<std::u16string>(c.elevatedStarts, line_));
    for (const std::string& text : c.logHas) {
      EXPECT_NE(Log().find(text), std::string::npos) << Log();
    }
    if (c.logHas.empty()) {
      EXPECT_EQ(Log(), "");
    }
  }
}

TEST_F(InstallWithInstallerTest, AbortEventTheUpdaterMayNotOpenStopsTheInstallation) {
  // The browser's abort event belongs to another user or is elevated: the
  // open is refused, and the event counts as there.
  SetEventOpenerForTesting(OpenRefused);
  visibleMode = true;
  EXPECT_EQ(InstallWithInstaller(package_), kResultAbortedByBrowser);
  // The abort has to be noticed before the first start, not merely reported in the result.
  EXPECT_TRUE(script.started.empty());
}

// The event opener is not replaced here, so the real lookup runs against a name nobody created.
// This is the counterpart to the refused open above.
TEST_F(InstallWithInstallerTest, NoAbortEventStartsTheInstaller) {
  visibleMode = false;
  EXPECT_EQ(InstallWithInstaller(package_), kResultOk);
  EXPECT_EQ(script.started, std::vector<std::u16string>{line_});
}

}  // namespace
}  // namespace vorn
