#include "chrome/installer/setup/auto_update/worker_stop_win.h"

#include <atomic>
#include <cstring>

namespace vorn {
namespace {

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

}  // namespace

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

}  // namespace vorn
