// The startup steps in-process under Wine: run mode, derived paths and
// object names, the singleton's outcomes, and the window placement.
#include "chrome/installer/setup/auto_update/startup_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "chrome/installer/setup/auto_update/install_tag.h"
#include "chrome/installer/setup/auto_update/run_state_win.h"
#include "support/files_win.h"
#include "support/scoped_handle_win.h"
#include "support/text_win.h"

namespace vorn {
namespace {

SwitchTable Switches(std::vector<std::u16string> arguments) {
  arguments.insert(arguments.begin(), u"vorn_updater.exe");
  return SwitchTable::FromArguments(arguments);
}

TEST(StartupSteps, RunModeAndLanguageFromTheSwitches) {
  SetRunMode(Switches({u"--qx-check-update", u"--lang=ZH-cn"}));
  EXPECT_TRUE(visibleMode);
  EXPECT_EQ(currentLanguage, 1);
  SetRunMode(Switches({u"--lang=pt"}));
  EXPECT_FALSE(visibleMode);
  EXPECT_EQ(currentLanguage, 0);
  SetRunMode(Switches({u"--lang=pt-br"}));
  EXPECT_EQ(currentLanguage, 8);
  // A value outside ASCII reads as empty: English.
  SetRunMode(Switches({u"--lang=de\u00e9"}));
  EXPECT_EQ(currentLanguage, 0);
  SetRunMode(Switches({}));
  EXPECT_EQ(currentLanguage, 0);
}

TEST(StartupSteps, BrowserPathsAndObjectNamesFromRealExePath) {
  SetBrowserPaths(Switches({u"--real-exe-path=C:\\Apps\\Browser\\chrome.exe"}));
  SetAbortEventNames();
  EXPECT_EQ(browserExePath, u"C:\\Apps\\Browser\\chrome.exe");
  EXPECT_EQ(chromeExePath, u"C:\\Apps\\Browser\\chrome.exe");
  EXPECT_EQ(newChromeExePath, u"C:\\Apps\\Browser\\new_chrome.exe");
  EXPECT_EQ(abortInstallerEventName, u"Global\\c:!apps!browser!chrome.exe_updater_abort_installer");
  EXPECT_EQ(abortPepperEventName, u"Global\\c:!apps!browser!chrome.exe_updater_abort_pepper");
}

TEST(StartupSteps, WithoutRealExePathTheUpdaterItselfNamesTheObjects) {
  SetBrowserPaths(Switches({}));
  SetAbortEventNames();
  EXPECT_EQ(browserExePath, u"");
  EXPECT_EQ(chromeExePath, u"chrome.exe");
  EXPECT_EQ(newChromeExePath, u"new_chrome.exe");
  wchar_t self[MAX_PATH];
  ASSERT_GT(GetModuleFileNameW(nullptr, self, MAX_PATH), 0u);
  const std::u16string tag = InstallTagFromPath(AsUtf16(self));
  EXPECT_EQ(MakeInstallTag(u""), tag);
  EXPECT_EQ(abortInstallerEventName, u"Global\\" + tag + u"_updater_abort_installer");
}

TEST(StartupSteps, BrowserVersionIsKeptAlsoWhenInvalid) {
  SetBrowserVersion(Switches({u"--version=1.3.7.18"}));
  EXPECT_EQ(browserVersion.Components(), (std::vector<uint32_t>{1, 3, 7, 18}));
  SetBrowserVersion(Switches({u"--version=abc"}));
  EXPECT_FALSE(browserVersion.HasComponents());
}

// What another updater would see: AcquireSingleton on a thread of its own
// (a mutex owned by one thread times out for every other), giving the
// mutex back afterwards as the entry does whatever the outcome.
bool AcquiredByAnotherUpdater() {
  bool acquired = false;
  std::thread([&] {
    ScopedOwnedMutex mutex;
    acquired = AcquireSingleton(&mutex);
  }).join();
  return acquired;
}

TEST(Singleton, OnlyTheFirstOwnerGetsIt) {
  ScopedOwnedMutex first;
  ASSERT_TRUE(AcquireSingleton(&first));
  EXPECT_FALSE(AcquiredByAnotherUpdater());
  first.Reset();
  // Released and closed: the next updater gets it.
  EXPECT_TRUE(AcquiredByAnotherUpdater());
}

TEST(Singleton, AnAbandonedMutexCountsAsRunningOnceThenIsFree) {
  // The handle of an updater that crashed: it stays open (here, so that
  // the mutex outlives its thread), the ownership is never given back.
  ScopedKernelHandle unreleased;
  std::thread([&unreleased] {
    ScopedOwnedMutex crashed;
    ASSERT_TRUE(AcquireSingleton(&crashed));
    unreleased.Reset(crashed.Release());
  }).join();
  // WAIT_ABANDONED: exit 99. The abandoned wait made that updater the
  // owner, and its release frees the mutex for the next one.
  EXPECT_FALSE(AcquiredByAnotherUpdater());
  EXPECT_TRUE(AcquiredByAnotherUpdater());
}

TEST(Placement, CentresOnTheDesktopWithoutResizing) {
  ScopedWindow owner(CreateWindowExW(0, L"STATIC", L"placement", WS_POPUP, 3, 5, 301, 157, nullptr,
                                     nullptr, nullptr, nullptr));
  ASSERT_TRUE(owner);
  HWND window = owner.Get();
  PlaceInMiddleOfDesktop(window);
  RECT desktop{};
  RECT rect{};
  GetWindowRect(GetDesktopWindow(), &desktop);
  GetWindowRect(window, &rect);
  EXPECT_EQ(rect.right - rect.left, 301);
  EXPECT_EQ(rect.bottom - rect.top, 157);
  EXPECT_EQ(rect.left, desktop.left + (desktop.right - desktop.left - 301) / 2);
  EXPECT_EQ(rect.top, desktop.top + (desktop.bottom - desktop.top - 157) / 2);
  EXPECT_TRUE(IsWindowVisible(window));
}

}  // namespace
}  // namespace vorn
