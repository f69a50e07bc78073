/*
 * Builds an HttpRequest on the system's WinHTTP by delegating to the three-argument constructor.
 */
#include <utility>

#include "http/http_request.h"

namespace vorn {

HttpRequest::HttpRequest(std::u16string url, ProgressCallback progressCallback)
    : HttpRequest(std::move(url), progressCallback, SystemWinHttpApi()) {}

}  // namespace vorn
