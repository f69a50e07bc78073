// Whether a host is left out of a proxy by a WinHTTP bypass list: the test
// that decides whether a request went out through the proxy it was given,
// before the proxy's question for the user's credentials is answered.
#ifndef HTTP_PROXY_BYPASS_H_
#define HTTP_PROXY_BYPASS_H_

#include <string_view>

namespace vorn {

// True when `bypass` (entries apart by ';', ',' or blanks, as WinHTTP and
// the Internet settings write them) names `host`: "<local>" for a name
// without a dot, else an entry that matches the whole host, '*' standing
// for any run of characters, letter case ignored. A scheme before an entry
// ("https://") and a port after it (":8080") are ignored. The test errs
// towards "bypassed": a host that may go out directly is never taken for
// one that goes through the proxy.
bool IsProxyBypassed(std::u16string_view host, std::u16string_view bypass);

}  // namespace vorn

#endif  // HTTP_PROXY_BYPASS_H_
