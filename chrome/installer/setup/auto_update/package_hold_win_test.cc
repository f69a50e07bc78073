// Holding the saved package while another process (support_hold_file, as a
// scanner) has it open: the hold waits for a moment's look, gives up on a
// process that keeps it, and that is logged apart from a package that fails
// the trust check.
#include <windows.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "chrome/installer/setup/auto_update/package_download_win.h"
#include "chrome/installer/setup/auto_update/shared_job_steps_win.h"
#include "support/files_win.h"
#include "support/log.h"
#include "support/testing/testing_win.h"

namespace vorn {
namespace {

std::vector<std::string> logged;
LogTime Now() { return LogTime{}; }
uint32_t LastError() { return GetLastError(); }
void Restore(uint32_t value) { SetLastError(value); }
void Write(SeverityCode, std::string_view line) { logged.emplace_back(line); }

class PackageHoldTest : public testing::Test {
 protected:
  void SetUp() override {
    logged.clear();
    SetLogPlatformForTesting(&platform_);
    ASSERT_TRUE(WriteWholeFile(package_, "MZ not really a program"));
  }
  void TearDown() override { SetLogPlatformForTesting(nullptr); }

  bool LoggedCouldNotHold() const {
    for (const std::string& line : logged) {
      if (line.find("VornBrowser Updater: package could not be held last error=20") !=
          std::string::npos)
        return true;
    }
    return false;
  }

  ScratchDir scratch_;
  const FsPath package_ = scratch_ / u"vorn_setup.exe";

 private:
  LogPlatform platform_ = {Now, LastError, Restore, Write};
};

TEST_F(PackageHoldTest, HoldWaitsForAProcessThatOpensThePackageForAMoment) {
  // Opened without sharing: the hold's open fails with a sharing violation
  // until the other process lets go, half a second later.
  BriefFileHolder scanner(u"open-exclusive", package_);
  ASSERT_TRUE(scanner.Start());
  HeldPackage held;
  EXPECT_TRUE(held.Hold(package_)) << GetLastError();
  EXPECT_TRUE(held.IsHeld());
}

TEST_F(PackageHoldTest, PackageKeptOpenIsLoggedAsNotHeldNotAsUntrusted) {
  FileHolder holder(u"open-exclusive", package_);
  ASSERT_TRUE(holder.Holding());
  HeldPackage held;
  EXPECT_FALSE(CheckAndHoldPackage(package_, std::nullopt, &held));
  EXPECT_FALSE(held.IsHeld());
  EXPECT_TRUE(LoggedCouldNotHold()) << (logged.empty() ? "nothing logged" : logged[0]);
}

TEST_F(PackageHoldTest, UntrustedPackageIsNotLoggedAsNotHeld) {
  HeldPackage held;
  EXPECT_FALSE(CheckAndHoldPackage(package_, std::nullopt, &held));
  EXPECT_FALSE(LoggedCouldNotHold());
  EXPECT_FALSE(PathPresent(package_));
}

}  // namespace
}  // namespace vorn
