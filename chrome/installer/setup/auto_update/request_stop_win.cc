/*
 * Ties a blocking GET to the worker's stop request through a scoped abort callback.
 */
#include "chrome/installer/setup/auto_update/request_stop_win.h"

#include "chrome/installer/setup/auto_update/worker_stop_win.h"

namespace vorn {
namespace {

void AbortRequest(void* request) {
  static_cast<HttpRequest*>(request)->Abort();
}

}  // namespace

bool SendStoppableGet(HttpRequest* request, bool disableRedirects) {
  request->extraHeaders = u"Accept: */*\r\n";
  // A named local, so that it lives until Send has returned.
  StopAction abortOnStop(&AbortRequest, request);
  return request->Send(u"GET", disableRedirects);
}

}  // namespace vorn
