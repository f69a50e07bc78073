// What the Windows tests of the request engine know about the local HTTPS
// test service that the "https_service" CTest fixture started
// (tools/update_service.py): its ports, its counters, and the platform.
#ifndef HTTP_HTTP_REQUEST_TEST_SERVICE_WIN_H_
#define HTTP_HTTP_REQUEST_TEST_SERVICE_WIN_H_

#include <string>

namespace vorn {

// The port of a listener ("https" or "proxy") on `address`; 0 when the
// state file is missing.
int ServicePort(const std::string& kind, const std::string& address);
// "https://ADDRESS:PORT" of the service's listener on `address`.
std::u16string ServiceOrigin(const char* address = "127.0.0.1");
// How many requests the service received for `path` (without query); -1
// when it could not be asked.
int ServiceHits(const std::u16string& path);
// The request lines the service's proxy received, one per line.
std::u16string ProxyLog();
// A loopback port with nothing listening.
int FreeLoopbackPort();

}  // namespace vorn

#endif  // HTTP_HTTP_REQUEST_TEST_SERVICE_WIN_H_
