// The worker's GET requests, ended by a stop request, so that closing the
// window during a check or a download ends the run promptly instead of
// after the transfer.
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_REQUEST_STOP_WIN_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_REQUEST_STOP_WIN_H_

#include "http/http_request.h"

namespace vorn {

// Sends `request` as a GET with "Accept: */*", as both the check and the
// download do. A stop request meanwhile aborts it: Send then returns false
// at the next chunk (a silent connection ends only at its time-out).
[[nodiscard]] bool SendStoppableGet(HttpRequest* request, bool disableRedirects);

}  // namespace vorn

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_REQUEST_STOP_WIN_H_
