// Stopping the worker when the progress window is destroyed while it runs.
//
// The stop is cooperative: the window sets the flag (then cancelEvent), and
// the worker checks it between job steps and waits on it in every blocking
// wait, and a running request is ended by closing its handle (StopAction,
// worker_stop_win.h), so that it never stops in the middle of a step and leaves
// no lock held (killing the thread could leave the heap lock taken or a
// portable installation half moved). A step that has begun installing
// finishes before the worker stops. The process then exits with
// kExitWindowClosed; when the worker is stuck in a call nothing can end (a
// silent connection), the main thread ends the run without it about a
// second after the stop (ShutDown, startup_win.h).
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_WORKER_STOP_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_WORKER_STOP_H_

namespace vorn {

// Main thread, when the window goes away. Has no effect once the worker
// has finished (MarkWorkerFinished), so a result the worker has already
// produced stays the exit code.
void RequestWorkerStop();
// Any thread: true once a stop was requested while the worker still ran.
bool WorkerStopRequested();
// The worker thread, as WorkerMain returns.
void MarkWorkerFinished();

// Runs once, on the requesting thread, when a stop is accepted; the Windows
// side uses it to wake the worker's blocking waits. Set before the worker
// starts.
using WorkerStopListener = void (*)();
void SetWorkerStopListener(WorkerStopListener listener);

// Forgets a stop and a finish, for another run of the worker in the same
// process (tests).
void ResetWorkerStop();

}  // namespace vorn

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_WORKER_STOP_H_
