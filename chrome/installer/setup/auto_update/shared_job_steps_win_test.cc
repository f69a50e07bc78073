// The steps both jobs share, in-process under Wine against the local HTTPS
// test service ("https_service" fixture): a stop ends the request under way
// itself, so that the worker returns on its own long before the main
// thread's grace would give up on it; and the confirmation of each job
// counts, or does not count, an answer given before its question.
#include "chrome/installer/setup/auto_update/shared_job_steps_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "chrome/installer/setup/auto_update/dialog_rules.h"
#include "chrome/installer/setup/auto_update/run_state_win.h"
#include "chrome/installer/setup/auto_update/worker_stop_win.h"
#include "chrome/installer/setup/auto_update/worker_win.h"
#include "http/http_request_test_service_win.h"
#include "support/files_win.h"
#include "support/scoped_handle_win.h"
#include "support/testing/testing.h"
#include "support/text.h"

namespace vorn {
namespace {

// 75 bytes every 50 ms: 40 s for the whole body, far longer than the
// bounded waits below, and short enough that a request nothing ends lets
// the test program finish; within the 64 KiB a check's body may have.
constexpr char16_t kDripPath[] = u"/drip?size=60000&interval=0.05&step=75";
// A worker whose request a stop ends returns within a fraction of a second;
// one whose request runs on is still busy with the drip after this.
constexpr DWORD kStoppedWorkerGraceMs = 20000;

std::u16string PercentEncoded(const std::u16string& text) {
  std::u16string encoded;
  for (char c : EncodeUtf8(text)) {
    const unsigned char byte = static_cast<unsigned char>(c);
    if ((byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') ||
        (byte >= 'a' && byte <= 'z')) {
      encoded += static_cast<char16_t>(byte);
    } else {
      static const char16_t kHex[] = u"0123456789ABCDEF";
      encoded += u'%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 15];
    }
  }
  return encoded;
}

// A check answer that offers version 9.0 at `location`.
std::u16string OfferingCheckUrl(const std::u16string& location) {
  return ServiceOrigin() + u"/respond?status=200&h=" + PercentEncoded(u"Vorn-Version: 9.0") +
         u"&h=" + PercentEncoded(u"Vorn-Location: " + location);
}

// What the job run by the worker does and saw.
struct JobUnderTest {
  std::u16string checkUrl;
  FsPath tempDir;
  std::atomic<JobResult> result{-1};
};
JobUnderTest* jobUnderTest = nullptr;

JobResult FetchingJob(const SwitchTable&, int) {
  const FetchedPackage package = FetchConfirmedPackage(
      kBrowserJob, {jobUnderTest->checkUrl, ParseDottedVersion("1.0"), {}}, jobUnderTest->tempDir);
  jobUnderTest->result = package.result;
  return package.result;
}

class SharedJobStepsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NE(ServicePort("https", "127.0.0.1"), 0) << "no https_service state";
    window_.Reset(
        CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr));
    ASSERT_TRUE(window_);
    progressWindow = window_.Get();
    visibleMode = true;
    continueEvent.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    cancelEvent.Reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(continueEvent && cancelEvent);
    ASSERT_TRUE(PrepareWorkerStop());
  }
  void TearDown() override {
    if (thread_)
      WaitForSingleObject(thread_.Get(), 120000);
    thread_.Reset();
    SetJobFunctions(nullptr, nullptr);
    jobUnderTest = nullptr;
    DropPosted();
    continueEvent.Reset();
    cancelEvent.Reset();
    progressWindow = nullptr;
    visibleMode = false;
    window_.Reset();
    ResetWorkerStop();
  }

  // Waits until a notification `code` is posted to the window; false when
  // none came within `timeoutMs`.
  bool WaitForPosted(NotifyCode code, DWORD timeoutMs) {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
      MSG message;
      while (PeekMessageW(&message, window_.Get(), kUpdaterNotify, kUpdaterNotify, PM_REMOVE)) {
        FreeText(message);
        if (message.wParam == static_cast<WPARAM>(code))
          return true;
      }
      if (GetTickCount64() >= end)
        return false;
      Sleep(10);
    }
  }
  void DropPosted() {
    MSG message;
    while (PeekMessageW(&message, window_.Get(), kUpdaterNotify, kUpdaterNotify, PM_REMOVE))
      FreeText(message);
  }
  static void FreeText(const MSG& message) {
    if (NotifyCarriesText(static_cast<int>(message.wParam)))
      delete[] reinterpret_cast<char16_t*>(message.lParam);
  }

  ScopedWindow window_;
  ScopedKernelHandle thread_;
};

// The window goes while the check's answer, or the package, is still
// arriving: the stop ends that request, the job returns the request's
// failure and the worker thread ends on its own with kExitWindowClosed.
TEST_F(SharedJobStepsTest, StopEndsTheRequestUnderWayAndTheWorkerReturnsOnItsOwn) {
  const struct {
    const char* request;
    std::u16string checkUrl;
    NotifyCode arriving;  // posted once the request is under way
    JobResult result;
  } cases[] = {
      {"check", ServiceOrigin() + kDripPath, kNotifyConnecting, kResultCheckFailed},
      {"download", OfferingCheckUrl(ServiceOrigin() + kDripPath), kNotifyBrowserProgress,
       kResultDownloadFailed},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(PrepareWorkerStop());
    ResetWorkerStop();
    JobUnderTest job;
    job.checkUrl = c.checkUrl;
    ASSERT_TRUE(TempDirectory(&job.tempDir));
    jobUnderTest = &job;
    SetJobFunctions(&FetchingJob, nullptr);
    thread_.Reset(StartWorkerThread());
    ASSERT_TRUE(thread_) << c.request;
    ASSERT_TRUE(WaitForPosted(c.arriving, 30000)) << c.request;
    // The check reports no progress: a moment for its request to be under
    // way. A stop that comes before the request is sent ends it too, and
    // either way only the stop's action can end it before the drip's end.
    Sleep(500);
    RequestWorkerStop();
    EXPECT_TRUE(WaitForStoppedWorker(thread_.Get(), kStoppedWorkerGraceMs))
        << c.request << ": the worker was still in its request";
    ASSERT_EQ(WaitForSingleObject(thread_.Get(), 120000), WAIT_OBJECT_0) << c.request;
    DWORD code = 0;
    EXPECT_TRUE(GetExitCodeThread(thread_.Get(), &code));
    EXPECT_EQ(code, static_cast<DWORD>(kExitWindowClosed)) << c.request;
    EXPECT_EQ(job.result.load(), c.result) << c.request;
    thread_.Reset();
    jobUnderTest = nullptr;
    DropPosted();
  }
}

// A yes given before the question: the browser job takes it, the plug-in
// job clears it and waits for the answer to its own question (here a no).
TEST_F(SharedJobStepsTest, AnAnswerGivenBeforeTheQuestionCountsForTheBrowserJobOnly) {
  const struct {
    const char* job;
    const JobProfile& profile;
    JobResult result;
  } cases[] = {
      {"browser", kBrowserJob, kResultOk},
      {"flash", kFlashJob, kResultFlashCancelled},
  };
  for (const auto& c : cases) {
    ResetEvent(cancelEvent.Get());
    SetEvent(continueEvent.Get());
    std::atomic<JobResult> result{-1};
    std::thread asking(
        [&] { result = ConfirmIfVisible(c.profile, u"C:\\package.exe"); });
    ASSERT_TRUE(WaitForPosted(c.profile.downloaded, 30000)) << c.job;
    // The question is out: the user says no.
    SetEvent(cancelEvent.Get());
    asking.join();
    EXPECT_EQ(result.load(), c.result) << c.job;
    DropPosted();
  }
}

}  // namespace
}  // namespace vorn
