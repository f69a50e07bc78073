#include "chrome/installer/setup/auto_update/worker_win.h"

#include <process.h>

#include <algorithm>
#include <atomic>
#include <cstring>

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
  MarkWorkerFinished();
  return result;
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
  char16_t* copy = new char16_t[text.size() + 1];
  std::copy(text.begin(), text.end(), copy);
  copy[text.size()] = u'\0';
  if (!PostMessageW(progressWindow, kUpdaterNotify, static_cast<WPARAM>(code),
                    reinterpret_cast<LPARAM>(copy))) {
    delete[] copy;
  }
}

bool PrepareWorkerStop() {
  if (stopEvent == nullptr) {
    stopEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (stopEvent == nullptr)
      return false;
  }
  ResetWorkerStop();
  ResetEvent(stopEvent);
  SetWorkerStopListener(&WakeStoppedWaits);
  return true;
}

bool WorkerMustStop() {
  return WorkerStopRequested() && !InInstallationStep();
}

InstallationStep::InstallationStep() {
  StopActionLock lock;
  installationDepth.fetch_add(1);
}

InstallationStep::~InstallationStep() {
  StopActionLock lock;
  // The actions a stop during the step left alone run now.
  if (installationDepth.fetch_sub(1) == 1 && WorkerStopRequested())
    StopActionList::RunAll();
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
  HANDLE all[MAXIMUM_WAIT_OBJECTS];
  std::memcpy(all, handles, count * sizeof(HANDLE));
  DWORD total = count;
  if (!InInstallationStep()) {
    if (WorkerStopRequested())
      return kWaitStopped;
    if (stopEvent != nullptr)
      all[total++] = stopEvent;
  }
  const DWORD result = WaitForMultipleObjects(total, all, FALSE, timeoutMs);
  if (total > count && result == WAIT_OBJECT_0 + count)
    return kWaitStopped;
  // In the visible mode only the window's destruction sets cancelEvent, and
  // it does so before it asks the worker to stop. A worker that wakes on it
  // could otherwise finish its run before that request comes, and the run
  // would end with the job's "cancelled" instead of "window closed".
  if (visibleMode && result < WAIT_OBJECT_0 + count && cancelEvent != nullptr &&
      handles[result - WAIT_OBJECT_0] == cancelEvent && !InInstallationStep()) {
    RequestWorkerStop();
  }
  return result;
}

WorkerWait WaitForWorkerEvent(HANDLE handle, DWORD timeoutMs) {
  HANDLE handles[2] = {handle, nullptr};
  DWORD count = 1;
  // In the silent mode shutdown closes cancelEvent while the worker may
  // still run, and nothing ever sets it; inside an installation step the
  // window going away must not cut the step short.
  const bool watchCancel =
      visibleMode && cancelEvent != nullptr && handle != cancelEvent && !InInstallationStep();
  if (watchCancel)
    handles[count++] = cancelEvent;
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
      PostNotify(kNotifyAllDone, 0);
      return result;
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
  PostNotify(kNotifyAllDone, 0);
  return result;
}

}  // namespace vorn
