#include "support/exit_cleanup.h"

#include <mutex>
#include <utility>
#include <vector>

namespace vorn {

namespace {

struct Registry {
  std::mutex lock;
  int openScopes = 0;
  std::vector<std::pair<CleanupCallback, void*>> callbacks;
};

Registry& TheRegistry() {
  static Registry registry;
  return registry;
}

}  // namespace

ExitCleanupScope::ExitCleanupScope() {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  ++registry.openScopes;
}

ExitCleanupScope::~ExitCleanupScope() {
  Registry& registry = TheRegistry();
  std::unique_lock<std::mutex> hold(registry.lock);
  // A scope opened inside another leaves the callbacks to the outer one.
  if (registry.openScopes > 1) {
    --registry.openScopes;
    return;
  }
  // Callbacks may register further callbacks; those run too, still last in,
  // first out. The lock is not held while a callback runs.
  while (!registry.callbacks.empty()) {
    auto [callback, context] = registry.callbacks.back();
    registry.callbacks.pop_back();
    hold.unlock();
    callback(context);
    hold.lock();
  }
  registry.openScopes = 0;
}

bool RegisterExitCleanup(CleanupCallback callback, void* context) {
  Registry& registry = TheRegistry();
  std::lock_guard<std::mutex> hold(registry.lock);
  if (registry.openScopes == 0 || callback == nullptr)
    return false;
  registry.callbacks.emplace_back(callback, context);
  return true;
}

}  // namespace vorn
