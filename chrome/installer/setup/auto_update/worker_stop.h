// Stopping the worker when the progress window is destroyed while it runs.
//
// The stop is cooperative: the window sets the flag (and cancelEvent), and
// the worker checks it between job steps and waits on cancelEvent in every
// blocking wait, so that it never stops in the middle of a step and leaves
// no lock held (killing the thread could leave the heap lock taken or a
// portable installation half moved). A step that has begun installing
// finishes before the worker stops. The process then exits with
// kExitWindowClosed.
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_WORKER_STOP_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_WORKER_STOP_H_

namespace vorn {

// Main thread, when the window goes away while the worker still runs.
void RequestWorkerStop();
// Any thread: true once a stop was requested.
bool WorkerStopRequested();

}  // namespace vorn

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_WORKER_STOP_H_
