// The worker's order of steps, its notifications, the site probe it always
// makes, and the cooperative stop, in-process under Wine: the jobs are
// replaced, the notifications land on a message-only window of the test
// thread, and the probe meets real loopback listeners on the test build's
// update sites (127.0.0.1:443 primary, 127.0.0.2:443 mirror).
#include "chrome/installer/setup/auto_update/worker_win.h"

#include <windows.h>

#include <gtest/gtest.h>
#include <winsock2.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chrome/installer/setup/auto_update/progress_dialog_win.h"
#include "chrome/installer/setup/auto_update/run_state_win.h"
#include "chrome/installer/setup/auto_update/startup_win.h"
#include "chrome/installer/setup/auto_update/updater_notify.h"
#include "chrome/installer/setup/auto_update/worker_stop_win.h"
#include "support/scoped_handle_win.h"
#include "support/testing/testing.h"

namespace vorn {
namespace {

struct SocketTraits {
  using Handle = SOCKET;
  static Handle Invalid() { return INVALID_SOCKET; }
  static bool IsValid(Handle h) { return h != INVALID_SOCKET; }
  static void Close(Handle h) { closesocket(h); }
};
using ScopedSocket = ScopedHandle<SocketTraits>;

// Accepts and counts TCP connections on <address>:443 until destroyed.
class LoopbackListener {
 public:
  explicit LoopbackListener(const char* address) {
    WSADATA data;
    started_ = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    socket_.Reset(socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    BOOL reuse = TRUE;
    setsockopt(socket_.Get(), SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse),
               sizeof(reuse));
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(443);
    where.sin_addr.s_addr = inet_addr(address);
    listening_ = socket_ &&
                 bind(socket_.Get(), reinterpret_cast<sockaddr*>(&where), sizeof(where)) == 0 &&
                 listen(socket_.Get(), 8) == 0;
    if (listening_)
      thread_ = std::thread([this] { AcceptLoop(); });
  }
  ~LoopbackListener() {
    done_ = true;
    if (thread_.joinable())
      thread_.join();
    socket_.Reset();
    if (started_)
      WSACleanup();
  }
  LoopbackListener(const LoopbackListener&) = delete;
  LoopbackListener& operator=(const LoopbackListener&) = delete;
  bool Listening() const { return listening_; }
  int Connections() const { return connections_.load(); }

 private:
  void AcceptLoop() {
    while (!done_) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(socket_.Get(), &readable);
      timeval wait{0, 20000};
      if (select(0, &readable, nullptr, nullptr, &wait) == 1) {
        ScopedSocket client(accept(socket_.Get(), nullptr, nullptr));
        if (client)
          ++connections_;
      }
    }
  }

  bool started_ = false;
  ScopedSocket socket_;
  bool listening_ = false;
  std::atomic<bool> done_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// The machine-wide lock of the two update-site ports, shared with the
// end-to-end tests of every build tree (tests/e2e/conftest.py,
// update_site_ports): every probe connects to one of the ports, and another
// tree's test could be listening there. The harness holds it for the whole
// program (tests/site_ports_lock.py, through the CTest registration): under
// Wine a waiting LockFileEx does not see the lock released by the Unix
// processes that share it. Here the lock is only seen to be held: a lock
// this process could take would mean that nothing guards the ports. A run
// in a network namespace of its own names its own lock file
// (VORN_SITE_PORTS_LOCK, a Unix path, which Wine passes on).
std::wstring SitePortsLockPath() {
  wchar_t unixPath[MAX_PATH] = {};
  const DWORD length = GetEnvironmentVariableW(L"VORN_SITE_PORTS_LOCK", unixPath, MAX_PATH);
  if (length == 0 || length >= MAX_PATH)
    return L"Z:\\tmp\\vorn-update-site-ports.lock";
  std::wstring path = L"Z:";
  for (const wchar_t* c = unixPath; *c; ++c)
    path += *c == L'/' ? L'\\' : *c;
  return path;
}

bool SitePortsLockHeld() {
  const ScopedFileHandle file(CreateFileW(SitePortsLockPath().c_str(),
                                          GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                          nullptr, OPEN_ALWAYS, 0, nullptr));
  if (!file)
    return false;
  OVERLAPPED range = {};
  if (!LockFileEx(file.Get(), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0,
                  &range))
    return GetLastError() == ERROR_LOCK_VIOLATION;
  UnlockFileEx(file.Get(), 0, 1, 0, &range);
  return false;
}

struct Posted {
  WPARAM code;
  LPARAM value;
  std::u16string text;  // for the codes that carry a heap string
};

// What the replaced jobs saw and answer.
std::vector<std::string> jobCalls;
int browserSite = -1;
JobResult browserAnswer = kResultUpToDate;
JobResult flashAnswer = kResultUpToDate;

JobResult RecordingBrowserJob(const SwitchTable&, int siteIndex) {
  jobCalls.push_back("browser");
  browserSite = siteIndex;
  return browserAnswer;
}
JobResult RecordingFlashJob(const SwitchTable&, int) {
  jobCalls.push_back("flash");
  return flashAnswer;
}

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(SitePortsLockHeld())
        << "the update-site ports are not locked: run the test through ctest";
    owner_.Reset(
        CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr));
    ASSERT_TRUE(owner_);
    window_ = owner_.Get();
    progressWindow = window_;
    visibleMode = true;
    currentLanguage = 0;
    ASSERT_TRUE(PrepareWorkerStop());
    jobCalls.clear();
    browserSite = -1;
    browserAnswer = kResultUpToDate;
    flashAnswer = kResultUpToDate;
    SetJobFunctions(&RecordingBrowserJob, &RecordingFlashJob);
  }
  void TearDown() override {
    TakePosted();
    SetJobFunctions(nullptr, nullptr);
    progressWindow = nullptr;
    visibleMode = false;
    owner_.Reset();
    ResetWorkerStop();
  }

  // Everything posted to the window so far, heap strings taken over (and
  // freed, as the dialog would).
  std::vector<Posted> TakePosted() {
    std::vector<Posted> posted;
    MSG message;
    while (PeekMessageW(&message, window_, kUpdaterNotify, kUpdaterNotify, PM_REMOVE)) {
      Posted p{message.wParam, message.lParam, {}};
      if (p.code == kNotifyBrowserVersion) {
        const std::unique_ptr<char16_t[]> text(reinterpret_cast<char16_t*>(p.value));
        p.text = text.get();
        p.value = 0;
      }
      posted.push_back(p);
    }
    return posted;
  }

  static std::vector<WPARAM> Codes(const std::vector<Posted>& posted) {
    std::vector<WPARAM> codes;
    for (const Posted& p : posted)
      codes.push_back(p.code);
    return codes;
  }

  ScopedWindow owner_;
  HWND window_ = nullptr;
};

TEST_F(WorkerTest, VisibleRunReportsEachStepInOrder) {
  flashAnswer = 7;
  EXPECT_EQ(RunWorker(SwitchesFor({u"--qx-check-update", u"--version=1.2.3.4"})), 7u);
  EXPECT_EQ(jobCalls, (std::vector<std::string>{"browser", "flash"}));
  const std::vector<Posted> posted = TakePosted();
  ASSERT_EQ(Codes(posted),
            (std::vector<WPARAM>{kNotifyBrowserVersion, kNotifyConnecting, kNotifyBrowserResult,
                                 kNotifyFlashResult, kNotifyAllDone}));
  EXPECT_EQ(posted[0].text, u"1.2.3.4");
  EXPECT_EQ(posted[2].value, kResultUpToDate);
  EXPECT_EQ(posted[3].value, 7);
}

TEST_F(WorkerTest, VisibleRunWithoutSwitchesRunsBothJobsAndShowsAnEmptyVersion) {
  EXPECT_EQ(RunWorker(SwitchesFor({u"--qx-check-update"})), static_cast<unsigned>(kResultUpToDate));
  EXPECT_EQ(jobCalls, (std::vector<std::string>{"browser", "flash"}));
  const std::vector<Posted> posted = TakePosted();
  ASSERT_FALSE(posted.empty());
  EXPECT_EQ(posted[0].code, static_cast<WPARAM>(kNotifyBrowserVersion));
  EXPECT_EQ(posted[0].text, u"");
  EXPECT_EQ(posted.back().code, static_cast<WPARAM>(kNotifyAllDone));
}

TEST_F(WorkerTest, BrowserResultOtherThanNothingNewerEndsTheRun) {
  for (JobResult answer : {0, 3, 23, 27}) {
    jobCalls.clear();
    browserAnswer = answer;
    EXPECT_EQ(RunWorker(SwitchesFor({u"--qx-check-update", u"--version=1.0"})),
              static_cast<unsigned>(answer))
        << "browser result " << answer;
    EXPECT_EQ(jobCalls, (std::vector<std::string>{"browser"})) << "browser result " << answer;
    const std::vector<Posted> posted = TakePosted();
    ASSERT_EQ(Codes(posted), (std::vector<WPARAM>{kNotifyBrowserVersion, kNotifyConnecting,
                                                  kNotifyBrowserResult, kNotifyAllDone}))
        << "browser result " << answer;
    EXPECT_EQ(posted[2].value, answer);
  }
}

TEST_F(WorkerTest, SilentRunsPostNothingAndRunOnlyTheJobsAskedFor) {
  visibleMode = false;
  const struct {
    std::vector<std::u16string> switches;
    JobResult browser;
    JobResult flash;
    std::vector<std::string> calls;
    unsigned result;
  } cases[] = {
      {{u"--version=1.0", u"--pepper-version=2.0"}, 4, 9, {"browser", "flash"}, 9},
      {{u"--version=1.0", u"--pepper-version=2.0"}, 0, 9, {"browser"}, 0},
      {{u"--version=1.0"}, 4, 9, {"browser"}, 4},
      {{u"--version=1.0"}, 26, 9, {"browser"}, 26},
      {{u"--pepper-version=2.0"}, 0, 30, {"flash"}, 30},
      {{u"--lang=de"}, 0, 30, {}, 4},
  };
  for (const auto& c : cases) {
    jobCalls.clear();
    browserAnswer = c.browser;
    flashAnswer = c.flash;
    std::string name;
    for (const std::u16string& s : c.switches)
      name += std::string(s.begin(), s.end()) + " ";
    EXPECT_EQ(RunWorker(SwitchesFor(c.switches)), c.result) << name;
    EXPECT_EQ(jobCalls, c.calls) << name;
    EXPECT_TRUE(TakePosted().empty()) << name;
  }
}

// Wine's InternetCheckConnectionW with FLAG_ICC_FORCE_CONNECTION makes a
// plain TCP connection to the URL's port (443 for https) and closes it: an
// accepting listener is enough, no TLS is spoken (measured in
// tests/e2e/test_update_sites.py).
TEST_F(WorkerTest, SilentRunWithoutJobsStillProbesThePreferredSite) {
  visibleMode = false;
  LoopbackListener primary("127.0.0.1");
  LoopbackListener mirror("127.0.0.2");
  ASSERT_TRUE(primary.Listening() && mirror.Listening()) << "cannot bind port 443";
  EXPECT_EQ(RunWorker(SwitchesFor({})), static_cast<unsigned>(kResultUpToDate));
  EXPECT_TRUE(jobCalls.empty());
  // The listener counts a connection once its accept loop has run; the
  // probe's connect has completed before RunWorker returned.
  for (int i = 0; i < 100 && primary.Connections() == 0; ++i)
    Sleep(20);
  EXPECT_EQ(primary.Connections(), 1);
  EXPECT_EQ(mirror.Connections(), 0);
}

TEST_F(WorkerTest, JobsGetTheSiteTheProbeChose) {
  visibleMode = false;
  {
    LoopbackListener primary("127.0.0.1");
    ASSERT_TRUE(primary.Listening());
    RunWorker(SwitchesFor({u"--version=1.0"}));
    EXPECT_EQ(browserSite, 0) << "primary reachable";
  }
  // Nothing listens on the primary now: the connection is refused.
  RunWorker(SwitchesFor({u"--version=1.0"}));
  EXPECT_EQ(browserSite, 1) << "primary unreachable";
}

// A browser job during which the window goes away.
JobResult JobDuringWhichTheWindowCloses(const SwitchTable&, int) {
  jobCalls.push_back("browser");
  RequestWorkerStop();
  return kResultUpToDate;
}

TEST_F(WorkerTest, StopDuringAJobEndsTheWorkerBeforeTheNextStep) {
  SetJobFunctions(&JobDuringWhichTheWindowCloses, &RecordingFlashJob);
  EXPECT_EQ(RunWorker(SwitchesFor({u"--qx-check-update"})),
            static_cast<unsigned>(kExitWindowClosed));
  EXPECT_EQ(jobCalls, (std::vector<std::string>{"browser"}));
  // Nothing about the job's result reaches the (gone) window.
  EXPECT_EQ(Codes(TakePosted()), (std::vector<WPARAM>{kNotifyBrowserVersion, kNotifyConnecting}));
}

TEST_F(WorkerTest, StopBeforeTheFirstJobRunsNoJob) {
  RequestWorkerStop();
  EXPECT_EQ(RunWorker(SwitchesFor({u"--qx-check-update"})),
            static_cast<unsigned>(kExitWindowClosed));
  EXPECT_TRUE(jobCalls.empty());
}

ScopedKernelHandle NewEvent(bool set = false) {
  return ScopedKernelHandle(CreateEventW(nullptr, TRUE, set ? TRUE : FALSE, nullptr));
}

// Waits for one handle as the worker's waits do.
DWORD WaitForOne(HANDLE handle, DWORD timeoutMs) {
  return WaitForWorkerObjects(&handle, 1, timeoutMs);
}

TEST_F(WorkerTest, BlockingWaitReturnsOnStop) {
  ScopedKernelHandle never = NewEvent();
  std::thread closer([] {
    Sleep(100);
    RequestWorkerStop();
  });
  EXPECT_EQ(WaitForOne(never.Get(), 30000), kWaitStopped);
  closer.join();
  // Once stopped, later waits do not block at all.
  EXPECT_EQ(WaitForOne(never.Get(), 30000), kWaitStopped);
}

// The confirmation events of one test, unnamed, gone with the test.
class ConfirmationEvents {
 public:
  ConfirmationEvents() {
    continueEvent = NewEvent();
    cancelEvent = NewEvent();
  }
  ~ConfirmationEvents() {
    continueEvent.Reset();
    cancelEvent.Reset();
  }
  ConfirmationEvents(const ConfirmationEvents&) = delete;
  ConfirmationEvents& operator=(const ConfirmationEvents&) = delete;
  bool Valid() const { return continueEvent && cancelEvent; }
};

// A job's confirmation wait: "cancelled" (27) on cancelEvent, "done" on
// continueEvent, and the window closed when the wait was stopped.
ScopedKernelHandle jobWaiting;

JobResult JobWaitingForConfirmation(const SwitchTable&, int) {
  jobCalls.push_back("browser");
  HANDLE events[] = {continueEvent.Get(), cancelEvent.Get()};
  SetEvent(jobWaiting.Get());
  switch (WaitForWorkerObjects(events, 2, 30000)) {
    case WAIT_OBJECT_0:
      return kResultDone;
    case WAIT_OBJECT_0 + 1:
      ResetEvent(cancelEvent.Get());
      return 27;
    case kWaitStopped:
      return kExitWindowClosed;
    default:
      return 5;
  }
}

TEST_F(WorkerTest, CancelEventSetWhileTheWindowStaysGivesTheCancelledResult) {
  ConfirmationEvents events;
  jobWaiting = NewEvent();
  ASSERT_TRUE(events.Valid() && jobWaiting);
  std::thread other([] {
    if (WaitForSingleObject(jobWaiting.Get(), 30000) == WAIT_OBJECT_0)
      SetEvent(cancelEvent.Get());  // someone else than the window
  });
  SetJobFunctions(&JobWaitingForConfirmation, &RecordingFlashJob);
  EXPECT_EQ(RunWorker(SwitchesFor({u"--qx-check-update"})), 27u);
  other.join();
  EXPECT_FALSE(WorkerStopRequested());
  EXPECT_EQ(jobCalls, (std::vector<std::string>{"browser"}));
  const std::vector<Posted> posted = TakePosted();
  ASSERT_EQ(Codes(posted), (std::vector<WPARAM>{kNotifyBrowserVersion, kNotifyConnecting,
                                                kNotifyBrowserResult, kNotifyAllDone}));
  EXPECT_EQ(posted[2].value, 27);
}

TEST_F(WorkerTest, StopBeatsCancelEventSetAtTheSameTime) {
  ScopedKernelHandle never = NewEvent();
  ConfirmationEvents events;
  ASSERT_TRUE(events.Valid());
  // Both set before the wait looks: the stop wins, whatever the order of
  // the handles.
  RequestWorkerStop();
  SetEvent(cancelEvent.Get());
  HANDLE both[] = {continueEvent.Get(), cancelEvent.Get()};
  EXPECT_EQ(WaitForWorkerObjects(both, 2, 30000), kWaitStopped);
  EXPECT_EQ(WaitForOne(never.Get(), 30000), kWaitStopped);
}

TEST_F(WorkerTest, BlockingWaitReportsTheHandleItself) {
  ScopedKernelHandle ready = NewEvent(true);
  EXPECT_EQ(WaitForOne(ready.Get(), 30000), WAIT_OBJECT_0);
  ScopedKernelHandle unset = NewEvent();
  EXPECT_EQ(WaitForOne(unset.Get(), 50), static_cast<DWORD>(WAIT_TIMEOUT));
  // The caller's indexes stay its own, whatever the wait adds.
  HANDLE handles[] = {unset.Get(), ready.Get()};
  EXPECT_EQ(WaitForWorkerObjects(handles, 2, 30000), WAIT_OBJECT_0 + 1);
}

// An installation step that has begun when the window goes away: its wait
// for the installer is not cut short, and the worker stops after it.
ScopedKernelHandle installerDone;
DWORD waitInsideStep = WAIT_FAILED;
bool mustStopInsideStep = true;
bool stepFinished = false;

JobResult JobInstallingWhenTheWindowCloses(const SwitchTable&, int) {
  jobCalls.push_back("browser");
  {
    InstallationStep step;
    RequestWorkerStop();
    mustStopInsideStep = WorkerMustStop();
    waitInsideStep = WaitForOne(installerDone.Get(), 30000);
    stepFinished = true;
  }
  return WorkerMustStop() ? kExitWindowClosed : kResultDone;
}

TEST_F(WorkerTest, InstallationStepFinishesBeforeTheWorkerStops) {
  ConfirmationEvents events;
  ASSERT_TRUE(events.Valid());
  SetEvent(cancelEvent.Get());  // the window set it
  installerDone = NewEvent();
  std::thread installer([] {
    Sleep(300);
    SetEvent(installerDone.Get());
  });
  SetJobFunctions(&JobInstallingWhenTheWindowCloses, &RecordingFlashJob);
  EXPECT_EQ(RunWorker(SwitchesFor({u"--qx-check-update"})),
            static_cast<unsigned>(kExitWindowClosed));
  installer.join();
  EXPECT_FALSE(mustStopInsideStep);
  EXPECT_EQ(waitInsideStep, WAIT_OBJECT_0);
  EXPECT_TRUE(stepFinished);
  EXPECT_EQ(jobCalls, (std::vector<std::string>{"browser"}));
  installerDone.Reset();
}

TEST_F(WorkerTest, WorkerThreadEndsWithItsResultAndALateStopChangesNothing) {
  visibleMode = false;
  // The test process has no job switches: no job, the probe, result 4.
  ScopedKernelHandle thread(StartWorkerThread());
  ASSERT_TRUE(thread);
  ASSERT_EQ(WaitForSingleObject(thread.Get(), 60000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread.Get(), &code));
  EXPECT_EQ(code, static_cast<DWORD>(kResultUpToDate));
  RequestWorkerStop();
  EXPECT_FALSE(WorkerStopRequested());
}

// A job stuck where the stop cannot reach it, as in a silent connection: a
// plain wait that nothing sets until the test lets it go. With `stepFirst`
// it first runs an installation step that lasts until `stepMayEnd`.
struct StuckJob {
  ScopedKernelHandle blocked = NewEvent();
  ScopedKernelHandle letGo = NewEvent();
  ScopedKernelHandle stepMayEnd = NewEvent();
  bool stepFirst = false;
  std::atomic<bool> stepOver{false};
};
StuckJob* stuckJob = nullptr;

JobResult JobStuckInASilentCall(const SwitchTable&, int) {
  if (stuckJob->stepFirst) {
    InstallationStep step;
    SetEvent(stuckJob->blocked.Get());
    WaitForSingleObject(stuckJob->stepMayEnd.Get(), 30000);
    stuckJob->stepOver = true;
  } else {
    SetEvent(stuckJob->blocked.Get());
  }
  WaitForSingleObject(stuckJob->letGo.Get(), 30000);
  return kResultDone;
}

class StuckWorkerTest : public WorkerTest {
 protected:
  void SetUp() override {
    WorkerTest::SetUp();
    stuckJob = &job_;
    SetJobFunctions(&JobStuckInASilentCall, &RecordingFlashJob);
  }
  void TearDown() override {
    SetEvent(job_.stepMayEnd.Get());
    SetEvent(job_.letGo.Get());
    if (thread_)
      WaitForSingleObject(thread_.Get(), 30000);
    stuckJob = nullptr;
    WorkerTest::TearDown();
  }
  // The worker thread, once the job is stuck; the window then goes.
  bool StartStuck() {
    thread_.Reset(StartWorkerThread());
    if (!thread_ || WaitForSingleObject(job_.blocked.Get(), 60000) != WAIT_OBJECT_0)
      return false;
    RequestWorkerStop();
    return true;
  }

  StuckJob job_;
  ScopedKernelHandle thread_;
};

DWORD WINAPI BeginAStep(void* begun) {
  InstallationStep step;
  static_cast<std::atomic<bool>*>(begun)->store(true);
  return 0;
}

TEST_F(StuckWorkerTest, MainThreadGivesUpAfterTheGraceAndNoStepBeginsThen) {
  ASSERT_TRUE(StartStuck());
  const ULONGLONG start = GetTickCount64();
  EXPECT_FALSE(WaitForStoppedWorker(thread_.Get(), 1000));
  printf("[ figure ] stop to giving up on the stuck worker: %llu ms (grace 1000 ms)\n",
         GetTickCount64() - start);
  EXPECT_EQ(WaitForSingleObject(thread_.Get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
  // A step that the worker would begin now blocks for good (the process is
  // ending); this thread is left blocked until the test program ends.
  static std::atomic<bool> begun{false};
  ScopedKernelHandle stepper(CreateThread(nullptr, 0, &BeginAStep, &begun, 0, nullptr));
  ASSERT_TRUE(stepper);
  EXPECT_EQ(WaitForSingleObject(stepper.Get(), 300), static_cast<DWORD>(WAIT_TIMEOUT));
  EXPECT_FALSE(begun.load());
}

TEST_F(StuckWorkerTest, AnInstallationStepUnderWayFinishesFirst) {
  job_.stepFirst = true;
  ASSERT_TRUE(StartStuck());
  std::thread installer([this] {
    Sleep(1500);  // longer than the grace
    SetEvent(job_.stepMayEnd.Get());
  });
  EXPECT_FALSE(WaitForStoppedWorker(thread_.Get(), 1000));
  EXPECT_TRUE(job_.stepOver.load()) << "gave up while the installation step ran";
  installer.join();
}

TEST_F(StuckWorkerTest, AWorkerThatEndsWithinTheGraceIsWaitedFor) {
  ASSERT_TRUE(StartStuck());
  std::thread callEnds([this] {
    Sleep(200);
    SetEvent(job_.letGo.Get());
  });
  EXPECT_TRUE(WaitForStoppedWorker(thread_.Get(), 5000));
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(thread_.Get(), &code));
  EXPECT_EQ(code, static_cast<DWORD>(kExitWindowClosed));
  callEnds.join();
}

// The real window of the visible mode, with a caption of its own (see
// progress_dialog_win_test), driven by this thread's message loop.
class RealWindow {
 public:
  RealWindow() {
    window_ = CreateProgressDialog(GetModuleHandleW(nullptr));
    if (window_ != nullptr) {
      const std::wstring own = L"worker_win_test " + std::to_wstring(GetCurrentProcessId());
      SetWindowTextW(window_, own.c_str());
    }
  }
  ~RealWindow() {
    if (IsWindow(window_))
      DestroyWindow(window_);
    RunUntilQuit(0);
  }
  RealWindow(const RealWindow&) = delete;
  RealWindow& operator=(const RealWindow&) = delete;
  HWND Get() const { return window_; }
  // The message loop of the visible mode, until the window's destruction
  // posts the quit message; false when it did not come in time.
  static bool RunUntilQuit(DWORD timeoutMs) {
    const ULONGLONG end = GetTickCount64() + timeoutMs;
    for (;;) {
      MSG message;
      while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT)
          return true;
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
      if (GetTickCount64() >= end)
        return false;
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 50, QS_ALLINPUT);
    }
  }

 private:
  HWND window_ = nullptr;
};

// Runs the worker and then, still alive, waits for `release`: the main
// thread meets the worker's last notification while the worker thread has
// not ended yet.
ScopedKernelHandle release;
DWORD WINAPI WorkerThatLingers(void*) {
  const unsigned result = RunWorker(SwitchesFor({u"--qx-check-update"}));
  WaitForSingleObject(release.Get(), 30000);
  return result;
}

TEST_F(WorkerTest, AllDoneThatClosesAHiddenWindowKeepsTheJobsResult) {
  ConfirmationEvents events;
  release = NewEvent();
  ASSERT_TRUE(events.Valid() && release);
  RealWindow window;
  ASSERT_NE(window.Get(), nullptr);
  ShowWindow(window.Get(), SW_HIDE);  // kNotifyAllDone destroys a hidden window
  progressWindow = window.Get();
  flashAnswer = 7;
  workerThread.Reset(CreateThread(nullptr, 0, &WorkerThatLingers, nullptr, 0, nullptr));
  ASSERT_TRUE(workerThread);
  EXPECT_TRUE(RealWindow::RunUntilQuit(60000));
  EXPECT_FALSE(IsWindow(window.Get()));
  SetEvent(release.Get());
  ScopedOwnedMutex noSingleton;
  EXPECT_EQ(ShutDown(noSingleton), 7);
  release.Reset();
}

// Closing the window while the job waits for the confirmation: exit 1
// every time, never the job's "cancelled" (the race between the window's
// cancelEvent and its stop request).
TEST_F(WorkerTest, ClosingTheWindowAtTheConfirmationExitsWith1EveryTime) {
  jobWaiting = NewEvent();
  ASSERT_TRUE(jobWaiting);
  SetJobFunctions(&JobWaitingForConfirmation, &RecordingFlashJob);
  constexpr int kRuns = 50;
  int closedRuns = 0;
  for (int run = 0; run < kRuns; ++run) {
    ASSERT_TRUE(PrepareWorkerStop());
    ResetEvent(jobWaiting.Get());
    ConfirmationEvents events;
    ASSERT_TRUE(events.Valid());
    RealWindow window;
    ASSERT_NE(window.Get(), nullptr);
    progressWindow = window.Get();
    workerThread.Reset(StartWorkerThread());
    ASSERT_TRUE(workerThread);
    ASSERT_EQ(WaitForSingleObject(jobWaiting.Get(), 60000), WAIT_OBJECT_0) << "run " << run;
    // The close box: WM_CLOSE, the cancel command, DestroyWindow.
    PostMessageW(window.Get(), WM_CLOSE, 0, 0);
    ASSERT_TRUE(RealWindow::RunUntilQuit(30000)) << "run " << run;
    ScopedOwnedMutex noSingleton;
    const int code = ShutDown(noSingleton);
    EXPECT_EQ(code, kExitWindowClosed) << "run " << run;
    closedRuns += code == kExitWindowClosed;
  }
  printf("[ figure ] %d of %d runs closed at the confirmation ended with 1\n", closedRuns, kRuns);
  progressWindow = window_;
}

// The hook by which a stop closes a running request's handle.
class StopActionTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(PrepareWorkerStop()); }
  void TearDown() override { ResetWorkerStop(); }
};

void Count(void* context) {
  ++*static_cast<std::atomic<int>*>(context);
}

TEST_F(StopActionTest, RunsOnceOnTheStoppingThread) {
  struct Seen {
    std::atomic<int> runs{0};
    DWORD thread = 0;
  } seen;
  StopAction action(
      [](void* context) {
        Seen* s = static_cast<Seen*>(context);
        ++s->runs;
        s->thread = GetCurrentThreadId();
      },
      &seen);
  EXPECT_EQ(seen.runs.load(), 0);
  DWORD stopper = 0;
  std::thread window([&stopper] {
    stopper = GetCurrentThreadId();
    RequestWorkerStop();
    RequestWorkerStop();
  });
  window.join();
  EXPECT_EQ(seen.runs.load(), 1);
  EXPECT_EQ(seen.thread, stopper);
}

TEST_F(StopActionTest, MadeAfterTheStopRunsAtOnce) {
  RequestWorkerStop();
  std::atomic<int> runs{0};
  {
    StopAction action(&Count, &runs);
    EXPECT_EQ(runs.load(), 1);
  }
  EXPECT_EQ(runs.load(), 1);
}

TEST_F(StopActionTest, GoneBeforeTheStopNeverRuns) {
  std::atomic<int> first{0};
  std::atomic<int> second{0};
  { StopAction gone(&Count, &first); }
  StopAction alive(&Count, &second);
  RequestWorkerStop();
  EXPECT_EQ(first.load(), 0);
  EXPECT_EQ(second.load(), 1);
}

TEST_F(StopActionTest, DestructorWaitsForTheRunningAction) {
  struct Slow {
    ScopedKernelHandle started{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::atomic<bool> finished{false};
  } slow;
  ASSERT_TRUE(slow.started.IsValid());
  auto action = std::make_unique<StopAction>(
      [](void* context) {
        Slow* s = static_cast<Slow*>(context);
        SetEvent(s->started.Get());
        Sleep(300);
        s->finished = true;
      },
      &slow);
  std::thread window([] { RequestWorkerStop(); });
  ASSERT_EQ(WaitForSingleObject(slow.started.Get(), 10000), WAIT_OBJECT_0);
  action.reset();
  EXPECT_TRUE(slow.finished.load());
  window.join();
}

TEST_F(StopActionTest, WaitsForTheEndOfAnInstallationStep) {
  std::atomic<int> runs{0};
  StopAction action(&Count, &runs);
  {
    InstallationStep outer;
    {
      InstallationStep inner;
      RequestWorkerStop();
      StopAction madeInsideTheStep(&Count, &runs);
    }
    EXPECT_EQ(runs.load(), 0) << "ran while an installation step was under way";
  }
  EXPECT_EQ(runs.load(), 1);
}

}  // namespace
}  // namespace vorn
