#include "http/http_request_test_service_win.h"

#include <windows.h>

#include <winsock2.h>

#include <sstream>

#include "http/http_request.h"
#include "support/testing/testing_win.h"
#include "support/text.h"

namespace vorn {

int ServicePort(const std::string& kind, const std::string& address) {
  std::istringstream in(ReadWholeFile(TestProgram(u"https_service.json.txt")));
  std::string k, a;
  int port;
  // Rows are whitespace-separated kind, address and port; a port that is not a number ends the
  // search with 0, as does finding no matching row.
  while (in >> k >> a >> port) {
    if (k == kind && a == address)
      return port;
  }
  return 0;
}

std::u16string ServiceOrigin(const char* address) {
  return u"https://" + WidenAscii(address) + u":" +
         WidenAscii(std::to_string(ServicePort("https", address)));
}

int ServiceHits(const std::u16string& path) {
  HttpRequest request(ServiceOrigin() + u"/_hits?path=" + path, nullptr);
  if (!request.Send(u"GET", true))
    return -1;
  return std::stoi(EncodeUtf8(request.bodyText));
}

std::u16string ProxyLog() {
  HttpRequest request(ServiceOrigin() + u"/_proxy_log", nullptr);
  return request.Send(u"GET", true) ? request.bodyText : u"<unreachable>";
}

int FreeLoopbackPort() {
  WSADATA data;
  WSAStartup(MAKEWORD(2, 2), &data);
  // The socket closes on return, leaving its port free.
  struct SocketOwner {
    SOCKET s;
    ~SocketOwner() {
      if (s != INVALID_SOCKET)
        closesocket(s);
    }
  } owner{socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)};
  sockaddr_in address = {};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // sin_port is still 0, so bind picks a free port, which getsockname then reads back in network
  // byte order.
  bind(owner.s, reinterpret_cast<sockaddr*>(&address), sizeof address);
  int length = sizeof address;
  getsockname(owner.s, reinterpret_cast<sockaddr*>(&address), &length);
  return ntohs(address.sin_port);
}

}  // namespace vorn
