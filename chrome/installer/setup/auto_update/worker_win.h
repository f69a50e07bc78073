// The worker thread: the order of the update jobs, and the stop-aware
// waiting that the jobs use.
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_WORKER_WIN_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_WORKER_WIN_H_

#include <windows.h>

#include <memory>
#include <string_view>

#include "chrome/installer/setup/auto_update/updater_notify.h"
#include "support/switches.h"

namespace vorn {

// A job: called with the process switch table and the site index of the
// run, returns its JobResult.
using JobFunction = JobResult (*)(const SwitchTable& switches, int siteIndex);

// Replaces the browser and the Flash job. Call before the worker starts; a
// null argument restores the built-in job.
void SetJobFunctions(JobFunction browser, JobFunction flash);

// The worker's procedure; its result becomes the process exit code. Posts
// the notifications only in the visible mode, chooses the site even when no
// job runs, runs the Flash job only after a browser job that found nothing
// newer, and returns kExitWindowClosed as soon as a stop is seen between
// steps. Marks the worker finished (MarkWorkerFinished) before it posts the
// last notification, kNotifyAllDone, which may destroy the window.
unsigned WorkerMain();
// WorkerMain with an explicit switch table in place of the process's.
unsigned RunWorker(const SwitchTable& switches);

// Starts WorkerMain on a thread of the C runtime (default stack size, no
// flags, running at once); null when it cannot start. The thread marks the
// worker finished as WorkerMain returns, so a later stop request no longer
// changes the exit code.
HANDLE StartWorkerThread();

// Posts UpdaterNotify to progressWindow, in the visible mode only, without
// waiting for the window to handle it.
void PostNotify(NotifyCode code, LPARAM value);
// The same with a heap copy of `text` (new[], zero-terminated) as the
// value; the window owns it once posted and frees it with delete[]. When it
// cannot be posted (no window, or the window has gone) it is freed here.
void PostNotifyText(NotifyCode code, std::u16string_view text);

// The heap copy of `text` (new[], zero-terminated) that travels with a
// notification; whoever posts it releases it once the post succeeded.
std::unique_ptr<char16_t[]> NotifyTextCopy(std::u16string_view text);

// Creates what the worker's waits need (the stop event) and makes a stop
// request wake them. Called by the main thread before the worker starts;
// idempotent.
bool PrepareWorkerStop();

enum class WorkerWait {
  kSignalled,  // `handle` became signalled
  kCancelled,  // visible mode: cancelEvent was set without a stop
  kStopped,    // the worker must stop (the window has gone)
  kTimedOut,
  kFailed,  // the wait itself failed; GetLastError() tells why
};

// Waits for `handle` like WaitForSingleObject, but also ends on cancelEvent
// (visible mode only: in the silent mode shutdown may close it while the
// worker runs) and on a stop request. Inside an InstallationStep only
// `handle` and the time-out end the wait, so an installation that has begun
// is never cut short.
WorkerWait WaitForWorkerEvent(HANDLE handle, DWORD timeoutMs);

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

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_WORKER_WIN_H_
