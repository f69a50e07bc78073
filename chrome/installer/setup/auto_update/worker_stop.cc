#include "chrome/installer/setup/auto_update/worker_stop.h"

#include <atomic>

namespace vorn {
namespace {

std::atomic<bool> stopRequested{false};

}  // namespace

void RequestWorkerStop() {
  stopRequested.store(true);
}

bool WorkerStopRequested() {
  return stopRequested.load();
}

}  // namespace vorn
