#include "chrome/installer/setup/auto_update/request_stop_win.h"

namespace vorn {

AbortRequestOnStop::AbortRequestOnStop(HttpRequest& request) : request_(request) {}

AbortRequestOnStop::~AbortRequestOnStop() = default;

}  // namespace vorn
