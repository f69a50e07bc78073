// Ends a running request of the worker when the worker is asked to stop, so
// that closing the window during a check or a download ends the run
// promptly instead of after the transfer.
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_REQUEST_STOP_WIN_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_REQUEST_STOP_WIN_H_

#include "http/http_request.h"

namespace vorn {

// While alive, a stop request aborts `request` (its Send then returns
// false at the next chunk).
class AbortRequestOnStop {
 public:
  explicit AbortRequestOnStop(HttpRequest& request);
  ~AbortRequestOnStop();
  AbortRequestOnStop(const AbortRequestOnStop&) = delete;
  AbortRequestOnStop& operator=(const AbortRequestOnStop&) = delete;

 private:
  HttpRequest& request_;
};

}  // namespace vorn

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_REQUEST_STOP_WIN_H_
