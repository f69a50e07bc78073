#include "chrome/installer/setup/auto_update/download_progress_win.h"

#include <climits>

#include "chrome/installer/setup/auto_update/notify_post_win.h"

namespace vorn {

namespace {

// Truncated toward zero. A server whose Content-Length understates the body
// drives the value past 100, so it is held inside int's range before the
// conversion rather than left undefined.
bool PostProgress(NotifyCode code, double progress) {
  const int percent = progress >= INT_MAX   ? INT_MAX
                      : progress <= INT_MIN ? INT_MIN
                                            : static_cast<int>(progress);
  PostNotify(code, static_cast<LPARAM>(percent));
  return true;
}

}  // namespace

bool OnBrowserDownloadProgress(double progress) {
  return PostProgress(kNotifyBrowserProgress, progress);
}

bool OnFlashDownloadProgress(double progress) {
  return PostProgress(kNotifyFlashProgress, progress);
}

}  // namespace vorn
