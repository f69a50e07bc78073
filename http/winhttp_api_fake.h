// A scripted stand-in for WinHTTP behind the engine's function table, for
// native tests: it serves scripted responses in chunks, fails the calls a
// test names, keeps the request-level proxy the way Windows does (Wine
// ignores it), hands out "GlobalAlloc" strings and checks that each is
// freed once, and records every call that matters.
#ifndef HTTP_WINHTTP_API_FAKE_H_
#define HTTP_WINHTTP_API_FAKE_H_

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "http/winhttp_api.h"

namespace vorn {

struct FakeChunk {
  std::string data;
  // When non-zero, what QueryDataAvailable reports instead of data.size().
  uint32_t claimedSize = 0;
  // Milliseconds of the fake's clock that pass before the chunk arrives.
  uint32_t delayMs = 0;
};

struct FakeResponse {
  // Without a value the raw header (or status) query fails with 12150.
  bool hasHeaders = true;
  std::u16string rawHeaders;
  bool hasStatus = true;
  std::u16string status = u"200";
  std::vector<FakeChunk> chunks;
  // QueryDataAvailable fails (code 12002) instead of reporting this chunk.
  int failQueryAtChunk = -1;
  // ReadData fails (code 12030) on this chunk, once.
  int failReadAtChunk = -1;
};

struct FakeOption {
  std::string handleKind;  // "session", "connection", "request"
  uint32_t option = 0;
  uint32_t number = 0;  // numeric options
  std::u16string text;  // proxy (for the proxy option), user name, password
  std::u16string bypass;
  uint32_t accessType = 0;
  uint32_t length = 0;
};

struct FakeHeaderAdd {
  std::u16string text;
  uint32_t modifiers = 0;
};

struct FakeSend {
  std::u16string proxy;  // the request-level proxy in effect
  uint32_t totalLength = 0;
  WinHttpHandle request = nullptr;
  // The request's header lines at the send, by name as added.
  std::map<std::u16string, std::u16string> headers;
};

struct FakeConversion {
  uint32_t codePage = 0;
  uint32_t flags = 0;
  int inputLength = 0;
  bool sizeQuery = false;
};

class FakeWinHttp {
 public:
  // Installs itself as the table's target; one at a time.
  FakeWinHttp();
  ~FakeWinHttp();
  FakeWinHttp(const FakeWinHttp&) = delete;
  FakeWinHttp& operator=(const FakeWinHttp&) = delete;

  static const WinHttpApi& Api();

  // --- script ---
  uint32_t openError = 0;  // WinHttpOpen fails with it
  uint32_t connectError = 0;
  uint32_t openRequestError = 0;
  uint32_t addHeadersError = 0;  // every AddRequestHeaders fails with it
  uint32_t setOptionError = 0;   // every SetOption on a request fails with it
  uint32_t writeDataError = 0;
  // The code SendRequest fails with, given the fake's state (0 = sent).
  std::function<uint32_t(const FakeWinHttp&)> sendRule;
  // Codes for successive ReceiveResponse calls (0 = received); empty = all received.
  std::deque<uint32_t> receiveErrors;
  // The responses for successive received responses; the last one repeats.
  std::vector<FakeResponse> responses;
  // The user's Internet settings.
  uint32_t ieConfigError = 0;
  bool ieAutoDetect = false;  // "automatically detect settings"
  std::u16string ieAutoConfigUrl, ieProxy, ieBypass;
  // WinHttpGetProxyForUrl.
  uint32_t proxyForUrlError = 0;
  std::u16string pacProxy, pacBypass;
  // WinHttpGetDefaultProxyConfiguration: the machine's setting (access
  // type 1, no proxy, unless a test names one).
  uint32_t defaultProxyError = 0;
  uint32_t defaultAccessType = winhttp::kAccessTypeNoProxy;
  std::u16string defaultProxy, defaultBypass;
  // The URL the request is at, as WINHTTP_OPTION_URL gives it: empty = the
  // request's own URL (no redirect followed).
  std::u16string redirectedUrl;
  // WinHttpGetProxyForUrl's access type (a script may answer "DIRECT").
  uint32_t pacAccessType = winhttp::kAccessTypeNamedProxy;
  // WinHttpQueryAuthSchemes after a 407: the schemes the proxy offers.
  uint32_t authSchemesError = 0;
  uint32_t authSupported = 0, authFirst = 0, authTarget = 1;
  // MultiByteToWideChar: code pages whose size query yields nothing.
  std::set<uint32_t> failingCodePages;
  // File output: write only this many bytes (negative = all); fail the close.
  long long writeLimit = -1;
  bool closeFails = false;
  // Runs at the start of every QueryDataAvailable with the index of the
  // chunk it is about to report, before the handle is checked: a test
  // closes the handle from here, or lets another thread do it.
  std::function<void(size_t chunk)> onQueryDataAvailable;
  // The clock TickCount reads; chunks advance it by their delay.
  uint64_t nowMs = 1000000;

  // --- record ---
  std::u16string userAgent;
  uint32_t sessionAccessType = 99;
  int sessionsOpened = 0;
  std::vector<int> timeouts;  // resolve, connect, send, receive of the last call
  int setTimeoutsCalls = 0;
  std::u16string connectedHost;
  uint16_t connectedPort = 0;
  std::u16string requestVerb, requestPath;
  uint32_t requestFlags = 0;
  std::vector<FakeOption> options;
  std::vector<FakeHeaderAdd> headersAdded;
  std::vector<FakeSend> sends;
  std::u16string requestProxy;  // as set on the request handle
  std::map<std::u16string, std::u16string> requestHeaders;  // on the request handle
  int receives = 0;
  int ieConfigQueries = 0;
  int authSchemesQueries = 0;
  // WinHttpSetCredentials calls: target, scheme, and whether a user name and
  // password were given.
  struct Credentials {
    uint32_t target, scheme;
    bool userName, password;
  };
  std::vector<Credentials> credentials;
  std::vector<std::u16string> proxyForUrlQueries;
  std::u16string proxyForUrlConfigUrl;
  uint32_t proxyForUrlFlags = 0, proxyForUrlDetectFlags = 0;
  bool proxyForUrlAutoLogon = false;
  int defaultProxyQueries = 0;
  std::u16string requestUrl;  // the URL the request handle was opened for
  std::vector<std::pair<uint32_t, uint32_t>> writes;  // (length, total) per WriteData
  std::vector<FakeConversion> conversions;
  std::vector<uint32_t> readRequests;  // toRead of each ReadData
  int handlesOpened = 0;
  int badCloses = 0;  // counted under the handle lock
  int badFrees = 0;

  int OpenHandles() const {
    std::lock_guard<std::mutex> lock(handlesMutex_);
    return static_cast<int>(handles_.size());
  }
  int UnfreedStrings() const { return static_cast<int>(allocations_.size()); }

  // --- used by the table ---
  // Like the system's, the last error is the calling thread's own.
  static thread_local uint32_t lastError;
  // Handles are opened and closed under a lock, so that another thread may
  // close one while the engine's thread calls with it; calls on a handle
  // that is not open fail with ERROR_INVALID_HANDLE (6).
  WinHttpHandle NewHandle(const char* kind);
  std::string KindOf(WinHttpHandle handle) const;
  bool IsOpenRequest(WinHttpHandle handle) const { return KindOf(handle) == "request"; }
  bool CloseHandle(WinHttpHandle handle);
  char16_t* GlobalString(const std::u16string& text);
  void GlobalFree(void* memory);
  FakeResponse* Current();
  bool Fail(uint32_t error) {
    lastError = error;
    return false;
  }

  size_t chunkIndex = 0;
  size_t chunkOffset = 0;
  bool readFailed = false;
  size_t delayedChunks = 0;  // of the current response, whose delay has passed

 private:
  mutable std::mutex handlesMutex_;
  std::map<WinHttpHandle, std::string> handles_;  // guarded by handlesMutex_
  std::set<void*> allocations_;
  uintptr_t nextHandle_ = 0x1000;
};

FakeWinHttp& CurrentFakeWinHttp();

}  // namespace vorn

#endif  // HTTP_WINHTTP_API_FAKE_H_
