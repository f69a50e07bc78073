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
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "chrome/installer/setup/auto_update/run_state_win.h"
#include "chrome/installer/setup/auto_update/worker_stop.h"
#include "support/scoped_handle_win.h"

namespace vorn {
namespace {

// Accepts and counts TCP connections on <address>:443 until destroyed.
class LoopbackListener {
 public:
  explicit LoopbackListener(const char* address) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    socket_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    BOOL reuse = TRUE;
    setsockopt(socket_, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<const char*>(&reuse),
               sizeof(reuse));
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(443);
    where.sin_addr.s_addr = inet_addr(address);
    listening_ = bind(socket_, reinterpret_cast<sockaddr*>(&where), sizeof(where)) == 0 &&
                 listen(socket_, 8) == 0;
    if (listening_)
      thread_ = std::thread([this] { AcceptLoop(); });
  }
  ~LoopbackListener() {
    done_ = true;
    if (thread_.joinable())
      thread_.join();
    closesocket(socket_);
    WSACleanup();
  }
  bool Listening() const { return listening_; }
  int Connections() const { return connections_.load(); }

 private:
  void AcceptLoop() {
    while (!done_) {
      fd_set readable;
      FD_ZERO(&readable);
      FD_SET(socket_, &readable);
      timeval wait{0, 20000};
      if (select(0, &readable, nullptr, nullptr, &wait) == 1) {
        SOCKET client = accept(socket_, nullptr, nullptr);
        if (client != INVALID_SOCKET) {
          ++connections_;
          closesocket(client);
        }
      }
    }
  }

  SOCKET socket_ = INVALID_SOCKET;
  bool listening_ = false;
  std::atomic<bool> done_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
};

// The machine-wide lock of the two update-site ports, shared with the
// end-to-end tests of every build tree (tests/e2e/conftest.py,
// update_site_ports): every probe connects to one of the ports, and another
// tree's test could be listening there. Wine maps LockFileEx onto a POSIX
// lock of the Unix file, which is what the Python side takes.
class SitePortsLock {
 public:
  SitePortsLock() {
    file_ = CreateFileW(L"Z:\\tmp\\vorn-update-site-ports.lock", GENERIC_READ | GENERIC_WRITE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_ALWAYS, 0, nullptr);
    locked_ = file_ != INVALID_HANDLE_VALUE &&
              LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &range_);
  }
  ~SitePortsLock() {
    if (locked_)
      UnlockFileEx(file_, 0, 1, 0, &range_);
    if (file_ != INVALID_HANDLE_VALUE)
      CloseHandle(file_);
  }
  bool Locked() const { return locked_; }

 private:
  HANDLE file_ = INVALID_HANDLE_VALUE;
  OVERLAPPED range_{};
  bool locked_ = false;
};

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

SwitchTable Switches(std::vector<std::u16string> arguments) {
  arguments.insert(arguments.begin(), u"vorn_updater.exe");
  return SwitchTable::FromArguments(arguments);
}

class WorkerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(portsLock_.Locked()) << "cannot lock the update-site ports";
    window_ =
        CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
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
    DestroyWindow(window_);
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
        char16_t* text = reinterpret_cast<char16_t*>(p.value);
        p.text = text;
        delete[] text;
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

  SitePortsLock portsLock_;
  HWND window_ = nullptr;
};

TEST_F(WorkerTest, VisibleRunReportsEachStepInOrder) {
  flashAnswer = 7;
  EXPECT_EQ(RunWorker(Switches({u"--qx-check-update", u"--version=1.2.3.4"})), 7u);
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
  EXPECT_EQ(RunWorker(Switches({u"--qx-check-update"})), static_cast<unsigned>(kResultUpToDate));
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
    EXPECT_EQ(RunWorker(Switches({u"--qx-check-update", u"--version=1.0"})),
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
    EXPECT_EQ(RunWorker(Switches(c.switches)), c.result) << name;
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
  EXPECT_EQ(RunWorker(Switches({})), static_cast<unsigned>(kResultUpToDate));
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
    RunWorker(Switches({u"--version=1.0"}));
    EXPECT_EQ(browserSite, 0) << "primary reachable";
  }
  // Nothing listens on the primary now: the connection is refused.
  RunWorker(Switches({u"--version=1.0"}));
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
  EXPECT_EQ(RunWorker(Switches({u"--qx-check-update"})), static_cast<unsigned>(kExitWindowClosed));
  EXPECT_EQ(jobCalls, (std::vector<std::string>{"browser"}));
  // Nothing about the job's result reaches the (gone) window.
  EXPECT_EQ(Codes(TakePosted()), (std::vector<WPARAM>{kNotifyBrowserVersion, kNotifyConnecting}));
}

TEST_F(WorkerTest, StopBeforeTheFirstJobRunsNoJob) {
  RequestWorkerStop();
  EXPECT_EQ(RunWorker(Switches({u"--qx-check-update"})), static_cast<unsigned>(kExitWindowClosed));
  EXPECT_TRUE(jobCalls.empty());
}

TEST_F(WorkerTest, BlockingWaitReturnsOnStop) {
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread closer([] {
    Sleep(100);
    RequestWorkerStop();
  });
  EXPECT_EQ(WaitForWorkerEvent(never, 30000), WorkerWait::kStopped);
  closer.join();
  // Once stopped, later waits do not block at all.
  EXPECT_EQ(WaitForWorkerEvent(never, 30000), WorkerWait::kStopped);
  HANDLE handles[] = {never};
  EXPECT_EQ(WaitForWorkerObjects(handles, 1, 30000), kWaitStopped);
  CloseHandle(never);
}

TEST_F(WorkerTest, BlockingWaitReturnsOnCancelEventInTheVisibleMode) {
  HANDLE never = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  cancelEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread canceller([] {
    Sleep(100);
    SetEvent(cancelEvent);
  });
  EXPECT_EQ(WaitForWorkerEvent(never, 30000), WorkerWait::kCancelled);
  canceller.join();
  EXPECT_TRUE(WorkerStopRequested());
  // The silent mode never watches cancelEvent: shutdown may close it while
  // the worker still runs.
  ASSERT_TRUE(PrepareWorkerStop());
  visibleMode = false;
  EXPECT_EQ(WaitForWorkerEvent(never, 100), WorkerWait::kTimedOut);
  CloseHandle(cancelEvent);
  cancelEvent = nullptr;
  CloseHandle(never);
}

// The confirmation wait of a job when the window is destroyed: the window
// sets cancelEvent first and only then asks the worker to stop; the job
// wakes on the event, resets it and returns "cancelled" at once.
JobResult JobWaitingForConfirmation(const SwitchTable&, int) {
  jobCalls.push_back("browser");
  HANDLE events[] = {continueEvent, cancelEvent};
  if (WaitForWorkerObjects(events, 2, 30000) == WAIT_OBJECT_0 + 1) {
    ResetEvent(cancelEvent);
    return 27;
  }
  return kResultDone;
}

TEST_F(WorkerTest, WakingOnCancelEventStopsTheWorkerBeforeTheWindowAsks) {
  continueEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  cancelEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread window([] {
    Sleep(100);
    SetEvent(cancelEvent);  // no RequestWorkerStop: it may come too late
  });
  SetJobFunctions(&JobWaitingForConfirmation, &RecordingFlashJob);
  EXPECT_EQ(RunWorker(Switches({u"--qx-check-update"})), static_cast<unsigned>(kExitWindowClosed));
  window.join();
  EXPECT_TRUE(WorkerStopRequested());
  EXPECT_EQ(jobCalls, (std::vector<std::string>{"browser"}));
  CloseHandle(continueEvent);
  CloseHandle(cancelEvent);
  continueEvent = cancelEvent = nullptr;
}

TEST_F(WorkerTest, BlockingWaitReportsTheHandleItself) {
  HANDLE ready = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForWorkerEvent(ready, 30000), WorkerWait::kSignalled);
  CloseHandle(ready);
  HANDLE unset = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(WaitForWorkerEvent(unset, 50), WorkerWait::kTimedOut);
  CloseHandle(unset);
}

// An installation step that has begun when the window goes away: its wait
// for the installer is not cut short, and the worker stops after it.
HANDLE installerDone = nullptr;
WorkerWait waitInsideStep = WorkerWait::kFailed;
bool mustStopInsideStep = true;
bool stepFinished = false;

JobResult JobInstallingWhenTheWindowCloses(const SwitchTable&, int) {
  jobCalls.push_back("browser");
  {
    InstallationStep step;
    RequestWorkerStop();
    mustStopInsideStep = WorkerMustStop();
    waitInsideStep = WaitForWorkerEvent(installerDone, 30000);
    stepFinished = true;
  }
  return WorkerMustStop() ? kExitWindowClosed : kResultDone;
}

TEST_F(WorkerTest, InstallationStepFinishesBeforeTheWorkerStops) {
  cancelEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);  // the window set it
  installerDone = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  std::thread installer([] {
    Sleep(300);
    SetEvent(installerDone);
  });
  SetJobFunctions(&JobInstallingWhenTheWindowCloses, &RecordingFlashJob);
  EXPECT_EQ(RunWorker(Switches({u"--qx-check-update"})), static_cast<unsigned>(kExitWindowClosed));
  installer.join();
  EXPECT_FALSE(mustStopInsideStep);
  EXPECT_EQ(waitInsideStep, WorkerWait::kSignalled);
  EXPECT_TRUE(stepFinished);
  EXPECT_EQ(jobCalls, (std::vector<std::string>{"browser"}));
  CloseHandle(installerDone);
  CloseHandle(cancelEvent);
  cancelEvent = nullptr;
}

TEST_F(WorkerTest, WorkerThreadEndsWithItsResultAndALateStopChangesNothing) {
  visibleMode = false;
  // The test process has no job switches: no job, the probe, result 4.
  HANDLE thread = StartWorkerThread();
  ASSERT_NE(thread, nullptr);
  ASSERT_EQ(WaitForSingleObject(thread, 60000), WAIT_OBJECT_0);
  DWORD code = 0;
  ASSERT_TRUE(GetExitCodeThread(thread, &code));
  EXPECT_EQ(code, static_cast<DWORD>(kResultUpToDate));
  CloseHandle(thread);
  RequestWorkerStop();
  EXPECT_FALSE(WorkerStopRequested());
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
