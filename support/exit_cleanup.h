// Clean-up at the end of the main function.
#ifndef SUPPORT_EXIT_CLEANUP_H_
#define SUPPORT_EXIT_CLEANUP_H_

namespace vorn {

using CleanupCallback = void (*)(void* context);

// Opened first in the main function and closed when it returns; callbacks
// registered meanwhile then run in reverse order of registration. Only one
// scope is open at a time.
class ExitCleanupScope {
 public:
  ExitCleanupScope();
  ~ExitCleanupScope();
  ExitCleanupScope(const ExitCleanupScope&) = delete;
  ExitCleanupScope& operator=(const ExitCleanupScope&) = delete;
};

// False when no scope is open (the callback then never runs).
bool RegisterExitCleanup(CleanupCallback callback, void* context);

}  // namespace vorn

#endif  // SUPPORT_EXIT_CLEANUP_H_
