// The download progress callbacks against a message-only window of the
// test, standing in for the progress window.
#include "chrome/installer/setup/auto_update/download_progress_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <thread>
#include <utility>
#include <vector>

#include "chrome/installer/setup/auto_update/run_state_win.h"
#include "chrome/installer/setup/auto_update/updater_notify.h"
#include "support/scoped_handle_win.h"

namespace vorn {
namespace {

using Posted = std::pair<WPARAM, LPARAM>;

class DownloadProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    owner_.Reset(CreateWindowExW(0, L"STATIC", L"progress", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                 GetModuleHandleW(nullptr), nullptr));
    ASSERT_TRUE(owner_) << GetLastError();
    window_ = owner_.Get();
    progressWindow = window_;
  }
  void TearDown() override {
    progressWindow = nullptr;
    visibleMode = false;
    owner_.Reset();
  }

  std::vector<Posted> TakePosted() {
    std::vector<Posted> posted;
    MSG msg;
    while (PeekMessageW(&msg, window_, kUpdaterNotify, kUpdaterNotify, PM_REMOVE)) {
      posted.emplace_back(msg.wParam, msg.lParam);
    }
    return posted;
  }

  ScopedWindow owner_;
  HWND window_ = nullptr;
};

TEST_F(DownloadProgressTest, VisibleModePostsTheCodeAndTheTruncatedPercent) {
  visibleMode = true;
  for (double p : {0.0, 40.0, 40.99, 99.999, 100.0}) {
    EXPECT_TRUE(OnBrowserDownloadProgress(p));
  }
  EXPECT_TRUE(OnFlashDownloadProgress(12.5));
  EXPECT_TRUE(OnFlashDownloadProgress(100.0));
  std::vector<Posted> expected = {{3, 0}, {3, 40}, {3, 40}, {3, 99}, {3, 100}, {10, 12}, {10, 100}};
  EXPECT_EQ(TakePosted(), expected);
}

TEST_F(DownloadProgressTest, ProgressBeyondTheIntRangeIsHeldAtItsEnd) {
  // A server whose Content-Length understates the body gives more than 100.
  visibleMode = true;
  EXPECT_TRUE(OnBrowserDownloadProgress(250.7));
  EXPECT_TRUE(OnBrowserDownloadProgress(4.0e11));
  std::vector<Posted> expected = {{3, 250}, {3, 2147483647}};
  EXPECT_EQ(TakePosted(), expected);
}

TEST_F(DownloadProgressTest, SilentModePostsNothing) {
  visibleMode = false;
  EXPECT_TRUE(OnBrowserDownloadProgress(50.0));
  EXPECT_TRUE(OnFlashDownloadProgress(50.0));
  EXPECT_TRUE(TakePosted().empty());
}

TEST_F(DownloadProgressTest, WorkerThreadDoesNotWaitForTheWindow) {
  // The window's thread pumps no messages until the worker has finished:
  // a callback that waited for the window would never return.
  visibleMode = true;
  std::thread worker([] {
    for (int i = 0; i <= 100; i += 25)
      OnFlashDownloadProgress(i);
  });
  worker.join();
  std::vector<Posted> expected = {{10, 0}, {10, 25}, {10, 50}, {10, 75}, {10, 100}};
  EXPECT_EQ(TakePosted(), expected);
}

}  // namespace
}  // namespace vorn
