// Retrying a file operation that another process blocks for a moment.
#ifndef SUPPORT_BUSY_RETRY_WIN_H_
#define SUPPORT_BUSY_RETRY_WIN_H_

#include <windows.h>

namespace vorn {

// Whether a file operation that failed with `error` may succeed a moment
// later: virus scanners and indexers open a newly written file, above all a
// program, for a moment, without sharing writing or deletion (sharing and
// lock violations), and a file whose deletion is pending or that a scanner
// has open for deletion refuses access meanwhile (access denied).
inline bool IsBriefCollision(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_LOCK_VIOLATION ||
         error == ERROR_ACCESS_DENIED;
}

// How long a blocked operation is retried: 10 tries 200 ms apart, about two
// seconds in all, bounded whatever the other process does.
constexpr int kBriefRetryAttempts = 10;
constexpr DWORD kBriefRetryPauseMs = 200;

// Calls `attempt` (returning bool, setting the last error when false) until
// it succeeds, fails otherwise than by a brief collision, or the attempts
// are used up. The last error is the last attempt's.
template <typename Attempt>
bool RetryBriefCollisions(Attempt&& attempt) {
  for (int tried = 1;; ++tried) {
    if (attempt())
      return true;
    const DWORD error = GetLastError();
    if (tried >= kBriefRetryAttempts || !IsBriefCollision(error))
      return false;
    Sleep(kBriefRetryPauseMs);
    SetLastError(error);
  }
}

}  // namespace vorn

#endif  // SUPPORT_BUSY_RETRY_WIN_H_
