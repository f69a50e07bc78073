// The worker thread: the order of the update jobs in one run. Stopping it
// is worker_stop_win.h; its notifications go out through notify_post_win.h.
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_WORKER_WIN_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_WORKER_WIN_H_

#include <windows.h>

#include "chrome/installer/setup/auto_update/job_result.h"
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

}  // namespace vorn

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_WORKER_WIN_H_
