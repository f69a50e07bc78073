#include "chrome/installer/setup/auto_update/worker_stop.h"

#include <atomic>

namespace vorn {
namespace {

enum WorkerPhase : int { kRunning = 0, kStopRequested = 1, kFinished = 2 };

// One transition out of kRunning decides, so a stop racing the worker's own
// end yields either "stopped" or "finished", never both.
std::atomic<int> workerPhase{kRunning};
std::atomic<WorkerStopListener> stopListener{nullptr};

}  // namespace

void RequestWorkerStop() {
  int expected = kRunning;
  if (workerPhase.compare_exchange_strong(expected, kStopRequested)) {
    if (WorkerStopListener listener = stopListener.load())
      listener();
  }
}

bool WorkerStopRequested() {
  return workerPhase.load() == kStopRequested;
}

void MarkWorkerFinished() {
  int expected = kRunning;
  workerPhase.compare_exchange_strong(expected, kFinished);
}

void SetWorkerStopListener(WorkerStopListener listener) {
  stopListener.store(listener);
}

void ResetWorkerStop() {
  workerPhase.store(kRunning);
}

}  // namespace vorn
