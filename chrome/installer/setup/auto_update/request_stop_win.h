// What a stop request does to a running request of the worker, so that
// closing the window during a check or a download ends the run promptly
// instead of after the transfer. Each request is guarded by
//   StopAction abortOnStop(&AbortRequest, &request);
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_REQUEST_STOP_WIN_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_REQUEST_STOP_WIN_H_

namespace vorn {

// `request` is an HttpRequest; its Send then returns false at the next
// chunk.
void AbortRequest(void* request);

}  // namespace vorn

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_REQUEST_STOP_WIN_H_
