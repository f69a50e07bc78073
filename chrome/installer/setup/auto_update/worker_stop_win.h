// Stopping the worker, Windows side: the worker's stop-aware waits, the
// installation step that a stop never cuts short, and the actions a stop
// runs to end a request under way. The portable half (the stop flag and
// the worker's finish) is worker_stop.h.
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_WORKER_STOP_WIN_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_WORKER_STOP_WIN_H_

#include <windows.h>

#include "chrome/installer/setup/auto_update/worker_stop.h"

namespace vorn {

// Creates what the worker's waits need (the stop event) and makes a stop
// request wake them. Called by the main thread before the worker starts;
// idempotent.
bool PrepareWorkerStop();

// WaitForMultipleObjects for any one of `handles` (at most
// MAXIMUM_WAIT_OBJECTS - 1), which a stop request also ends, outside an
// InstallationStep, with kWaitStopped; a stop wins over a handle signalled
// at the same time. Otherwise returns what WaitForMultipleObjects returned
// for `handles`. The jobs' confirmation wait on {continueEvent,
// cancelEvent} goes through here. The window's destruction requests the
// stop before it sets cancelEvent, so a wake on cancelEvent is a plain
// cancel (set by someone else while the window stays), for which the job
// returns its cancelled result.
constexpr DWORD kWaitStopped = 0xFFFF0001;
DWORD WaitForWorkerObjects(const HANDLE* handles, DWORD count, DWORD timeoutMs);

// True when the job must not begin its next step: a stop was requested
// and no installation step is under way.
bool WorkerMustStop();

// The main thread's wait for a worker whose stop was requested. True once
// `thread` has ended (or the wait failed). False when it is still running
// `graceMs` after the call, outside any InstallationStep: the worker is
// stuck in a call the stop cannot interrupt (a silent connection), and the
// caller ends the process without it. From that moment no InstallationStep
// can begin (its constructor blocks until the process ends; a later
// PrepareWorkerStop, for another run in tests, lifts that for new steps).
// While a step is under way the wait goes on until the step is over, and
// the grace starts again.
bool WaitForStoppedWorker(HANDLE thread, DWORD graceMs);

// Marks the stretch in which a job holds the upgrade mutex and moves or
// installs files. A stop that arrives meanwhile takes effect only when the
// step is over, because cutting a file move in half breaks the browser.
class InstallationStep {
 public:
  InstallationStep();
  ~InstallationStep();
  InstallationStep(const InstallationStep&) = delete;
  InstallationStep& operator=(const InstallationStep&) = delete;
};

// While alive on the worker thread, a stop request runs `action(context)`
// once, on the thread that requests the stop (the main thread); when the
// stop was requested already, the constructor runs it at once. The
// destructor does not return while the action runs, so `context` may die
// right after it. Used to close a running request's handle.
//
// Any number may be alive at once (a job has one per running request).
// One lock guards the registration and the running of the actions, so an
// action must be short and must not wait for the worker thread nor create
// or destroy a StopAction. An installation step is never cut short: a stop
// that comes while one is under way runs the actions when the outermost
// step ends, on the worker thread, and the constructor inside a step does
// not run its action.
class StopAction {
 public:
  using Action = void (*)(void* context);
  StopAction(Action action, void* context);
  ~StopAction();
  StopAction(const StopAction&) = delete;
  StopAction& operator=(const StopAction&) = delete;

 private:
  friend struct StopActionList;

  Action action_;
  void* context_;
  StopAction* previous_ = nullptr;
  StopAction* next_ = nullptr;
  bool ran_ = false;
};

}  // namespace vorn

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_WORKER_STOP_WIN_H_
