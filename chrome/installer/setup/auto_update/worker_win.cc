#include "chrome/installer/setup/auto_update/worker_win.h"

#include <process.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>

#include "chrome/installer/setup/auto_update/qx_auto_update.h"
#include "chrome/installer/setup/auto_update/run_state_win.h"
#include "chrome/installer/setup/auto_update/update_sites.h"
#include "chrome/installer/setup/auto_update/worker_stop.h"
#include "support/switch_names.h"

namespace vorn {
namespace {

JobFunction browserJob = &BrowserJob;
JobFunction flashJob = &FlashJob;

// Unnamed, manual reset; set once by a stop request and never closed, so a
// wait that includes it can never meet a closed handle.
HANDLE stopEvent = nullptr;
std::atomic<int> installationDepth{0};
// Unnamed, manual reset, never closed either: set while no installation
// step is under way, for the main thread that waits for a step's end.
HANDLE noStepEvent = nullptr;
// Set once the main thread has given up on a stopped worker that did not
// end (WaitForStoppedWorker) and is ending the process: no installation
// step may begin from then on. Guarded by stopActionLock.
bool workerLeftBehind = false;

// Guards the list of live StopActions, the running of their actions and
// the changes of installationDepth, so a stop request sees either a step
// under way (and leaves the actions to its end) or none.
SRWLOCK stopActionLock = SRWLOCK_INIT;

class StopActionLock {
 public:
  StopActionLock() { AcquireSRWLockExclusive(&stopActionLock); }
  ~StopActionLock() { ReleaseSRWLockExclusive(&stopActionLock); }
  StopActionLock(const StopActionLock&) = delete;
  StopActionLock& operator=(const StopActionLock&) = delete;
};

bool InInstallationStep() {
  return installationDepth.load() > 0;
}

}  // namespace

// The live StopActions, newest first; only touched under stopActionLock.
struct StopActionList {
  static StopAction* head;

  static void Run(StopAction* action) {
    if (!action->ran_) {
      action->ran_ = true;
      action->action_(action->context_);
    }
  }
  // Runs every action that has not run; with the lock held.
  static void RunAll() {
    for (StopAction* action = head; action != nullptr; action = action->next_)
      Run(action);
  }
  static void Add(StopAction* action) {
    action->next_ = head;
    if (head != nullptr)
      head->previous_ = action;
    head = action;
  }
  static void Remove(StopAction* action) {
    if (action->previous_ != nullptr)
      action->previous_->next_ = action->next_;
    else
      head = action->next_;
    if (action->next_ != nullptr)
      action->next_->previous_ = action->previous_;
  }
};

StopAction* StopActionList::head = nullptr;

namespace {

// The stop listener, on the thread that requested the stop.
void WakeStoppedWaits() {
  if (stopEvent != nullptr)
    SetEvent(stopEvent);
  StopActionLock lock;
  if (!InInstallationStep())
    StopActionList::RunAll();
}

unsigned __stdcall WorkerThreadProc(void*) {
  const unsigned result = WorkerMain();
  // Every way out of the run (RunWorker marks its normal end itself).
  MarkWorkerFinished();
  return result;
}

// The run's last notification. The worker counts as finished before it is
// posted: in the visible mode the notification may destroy the window at
// once, and a stop requested by that destruction must not turn the
// result into kExitWindowClosed.
unsigned FinishRun(JobResult result) {
  MarkWorkerFinished();
  PostNotify(kNotifyAllDone, 0);
  return static_cast<unsigned>(result);
}

}  // namespace

void SetJobFunctions(JobFunction browser, JobFunction flash) {
  browserJob = browser != nullptr ? browser : &BrowserJob;
  flashJob = flash != nullptr ? flash : &FlashJob;
}

HANDLE StartWorkerThread() {
  return reinterpret_cast<HANDLE>(
      _beginthreadex(nullptr, 0, &WorkerThreadProc, nullptr, 0, nullptr));
}

void PostNotify(NotifyCode code, LPARAM value) {
  if (!visibleMode || progressWindow == nullptr)
    return;
  PostMessageW(progressWindow, kUpdaterNotify, static_cast<WPARAM>(code), value);
}

void PostNotifyText(NotifyCode code, std::u16string_view text) {
  if (!visibleMode || progressWindow == nullptr)
    return;
  std::unique_ptr<char16_t[]> copy = NotifyTextCopy(text);
  if (PostMessageW(progressWindow, kUpdaterNotify, static_cast<WPARAM>(code),
                   reinterpret_cast<LPARAM>(copy.get()))) {
    copy.release();  // the window's now
  }
}

std::unique_ptr<char16_t[]> NotifyTextCopy(std::u16string_view text) {
  auto copy = std::make_unique<char16_t[]>(text.size() + 1);  // zeroed
  std::copy(text.begin(), text.end(), copy.get());
  return copy;
}

bool PrepareWorkerStop() {
  if (stopEvent == nullptr)
    stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (noStepEvent == nullptr)
    noStepEvent = CreateEventW(nullptr, TRUE, TRUE, nullptr);
  if (stopEvent == nullptr || noStepEvent == nullptr)
    return false;
  ResetWorkerStop();
  ResetEvent(stopEvent);
  {
    StopActionLock lock;
    workerLeftBehind = false;
  }
  SetWorkerStopListener(&WakeStoppedWaits);
  return true;
}

bool WorkerMustStop() {
  return WorkerStopRequested() && !InInstallationStep();
}

InstallationStep::InstallationStep() {
  {
    StopActionLock lock;
    if (!workerLeftBehind) {
      if (installationDepth.fetch_add(1) == 0 && noStepEvent != nullptr)
        ResetEvent(noStepEvent);
      return;
    }
  }
  // The process is ending without this thread: the step must not begin,
  // and a constructor cannot refuse.
  for (;;)
    Sleep(INFINITE);
}

InstallationStep::~InstallationStep() {
  StopActionLock lock;
  if (installationDepth.fetch_sub(1) != 1)
    return;
  if (noStepEvent != nullptr)
    SetEvent(noStepEvent);
  // The actions a stop during the step left alone run now.
  if (WorkerStopRequested())
    StopActionList::RunAll();
}

bool WaitForStoppedWorker(HANDLE thread, DWORD graceMs) {
  for (;;) {
    if (WaitForSingleObject(thread, graceMs) != WAIT_TIMEOUT)
      return true;
    {
      StopActionLock lock;
      if (!InInstallationStep()) {
        workerLeftBehind = true;
        return false;
      }
    }
    // The step finishes first, however long it takes; then the worker has
    // its grace again to reach its next stop check.
    HANDLE ends[] = {thread, noStepEvent};
    if (WaitForMultipleObjects(2, ends, FALSE, INFINITE) == WAIT_FAILED)
      return WaitForSingleObject(thread, INFINITE) != WAIT_TIMEOUT;
  }
}

StopAction::StopAction(Action action, void* context) : action_(action), context_(context) {
  StopActionLock lock;
  StopActionList::Add(this);
  if (WorkerStopRequested() && !InInstallationStep())
    StopActionList::Run(this);
}

StopAction::~StopAction() {
  StopActionLock lock;
  StopActionList::Remove(this);
}

DWORD WaitForWorkerObjects(const HANDLE* handles, DWORD count, DWORD timeoutMs) {
  if (count == 0 || count >= MAXIMUM_WAIT_OBJECTS) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  if (InInstallationStep() || stopEvent == nullptr)
    return WaitForMultipleObjects(count, handles, FALSE, timeoutMs);
  if (WorkerStopRequested())
    return kWaitStopped;
  // The stop event goes first: WaitForMultipleObjects reports the lowest
  // signalled index, so a stop beats a handle signalled at the same moment
  // (the window's destruction requests the stop before it sets
  // cancelEvent), and no mutex among `handles` is taken on the way out.
  HANDLE all[MAXIMUM_WAIT_OBJECTS];
  all[0] = stopEvent;
  std::memcpy(all + 1, handles, count * sizeof(HANDLE));
  const DWORD result = WaitForMultipleObjects(count + 1, all, FALSE, timeoutMs);
  if (result == WAIT_OBJECT_0)
    return kWaitStopped;
  if (result > WAIT_OBJECT_0 && result <= WAIT_OBJECT_0 + count)
    return result - 1;
  if (result > WAIT_ABANDONED_0 && result <= WAIT_ABANDONED_0 + count)
    return result - 1;
  return result;
}

WorkerWait WaitForWorkerEvent(HANDLE handle, DWORD timeoutMs) {
  HANDLE handles[2] = {handle, nullptr};
  DWORD count = 1;
  // In the silent mode shutdown closes cancelEvent while the worker may
  // still run, and nothing ever sets it; inside an installation step the
  // window going away must not cut the step short.
  const bool watchCancel =
      visibleMode && cancelEvent && handle != cancelEvent.Get() && !InInstallationStep();
  if (watchCancel)
    handles[count++] = cancelEvent.Get();
  const DWORD result = WaitForWorkerObjects(handles, count, timeoutMs);
  if (result == WAIT_OBJECT_0 || result == WAIT_ABANDONED_0)
    return WorkerWait::kSignalled;
  if (watchCancel && result == WAIT_OBJECT_0 + 1)
    return WorkerWait::kCancelled;
  if (result == kWaitStopped)
    return WorkerWait::kStopped;
  if (result == WAIT_TIMEOUT)
    return WorkerWait::kTimedOut;
  return WorkerWait::kFailed;
}

unsigned WorkerMain() {
  return RunWorker(ProcessSwitchTable());
}

unsigned RunWorker(const SwitchTable& switches) {
  const bool runBrowser = visibleMode || switches.IsSwitchGiven(kSwitchVersion);
  const bool runFlash = visibleMode || switches.IsSwitchGiven(kSwitchPepperVersion);

  if (runBrowser) {
    PostNotifyText(kNotifyBrowserVersion, switches.SwitchWide(kSwitchVersion));
    PostNotify(kNotifyConnecting, 0);
  }
  // The probe runs even when no job will: it is part of every run.
  const int siteIndex = SelectUpdateSite();
  if (WorkerMustStop())
    return kExitWindowClosed;

  JobResult result = kResultUpToDate;
  if (runBrowser) {
    result = browserJob(switches, siteIndex);
    if (WorkerMustStop())
      return kExitWindowClosed;
    PostNotify(kNotifyBrowserResult, result);
    if (result != kResultUpToDate) {
      // Installed, failed or cancelled: the plug-in waits for another run.
      return FinishRun(result);
    }
  }
  if (runFlash) {
    result = flashJob(switches, siteIndex);
    if (!visibleMode)
      return result;
    if (WorkerMustStop())
      return kExitWindowClosed;
    PostNotify(kNotifyFlashResult, result);
  }
  return FinishRun(result);
}

}  // namespace vorn
