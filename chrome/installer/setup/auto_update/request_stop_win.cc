#include "chrome/installer/setup/auto_update/request_stop_win.h"

#include "http/http_request.h"

namespace vorn {

void AbortRequest(void* request) {
  static_cast<HttpRequest*>(request)->Abort();
}

}  // namespace vorn
