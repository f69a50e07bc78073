// The startup steps in-process under Wine: run mode, derived paths and
// object names, the singleton's outcomes, and the window placement.
#include "chrome/installer/setup/auto_update/startup_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <thread>

#include "chrome/installer/setup/auto_update/install_tag.h"
#include "chrome/installer/setup/auto_update/run_state_win.h"
#include "support/files_win.h"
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

// Another thread of this process stands in for another updater: a mutex
// owned by one thread times out for every other.
TEST(Singleton, OnlyTheFirstOwnerGetsIt) {
  HANDLE first = nullptr;
  ASSERT_TRUE(AcquireSingleton(&first));
  bool secondGotIt = true;
  std::thread([&] {
    HANDLE second = nullptr;
    secondGotIt = AcquireSingleton(&second);
    // A handle that did not get ownership: a second updater was seen.
    EXPECT_NE(second, nullptr);
    ReleaseSingleton(second);
  }).join();
  EXPECT_FALSE(secondGotIt);
  ReleaseSingleton(first);
  // Released and closed: the next updater gets it.
  std::thread([] {
    HANDLE next = nullptr;
    EXPECT_TRUE(AcquireSingleton(&next));
    ReleaseSingleton(next);
  }).join();
}

TEST(Singleton, AnAbandonedMutexCountsAsRunningOnceThenIsFree) {
  std::thread([] {
    HANDLE crashed = nullptr;
    ASSERT_TRUE(AcquireSingleton(&crashed));
    // Ends without releasing, as an updater that crashed.
  }).join();
  std::thread([] {
    HANDLE afterCrash = nullptr;
    EXPECT_FALSE(AcquireSingleton(&afterCrash));  // WAIT_ABANDONED: exit 99
    ReleaseSingleton(afterCrash);                 // the abandoned wait owns it
  }).join();
  std::thread([] {
    HANDLE next = nullptr;
    EXPECT_TRUE(AcquireSingleton(&next));
    ReleaseSingleton(next);
  }).join();
}

TEST(Placement, CentresOnTheDesktopWithoutResizing) {
  HWND window = CreateWindowExW(0, L"STATIC", L"placement", WS_POPUP, 3, 5, 301, 157, nullptr,
                                nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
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
  DestroyWindow(window);
}

}  // namespace
}  // namespace vorn
