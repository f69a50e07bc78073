#include "http/http_request.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "http/partial_body_record.h"
#include "http/proxy_bypass.h"
#include "http/regex.h"
#include "http/response_headers.h"
#include "http/reserved_memory.h"
#include "support/text.h"

namespace vorn {

namespace {

// Bytes read from WinHTTP at a time on their way to a sink.
constexpr uint32_t kSinkChunkSize = 64 * 1024;
constexpr size_t kHostNameBufferSize = 260;
constexpr size_t kUrlPathBufferSize = 1300;
constexpr size_t kProxyServerBufferSize = 260;
constexpr uint64_t kMaxBodyLength = UINT32_MAX;

const char16_t kCharsetPattern[] = u"charset={[A-Za-z0-9\\-_]+}";
const char16_t kContentLengthPattern[] = u"Content-Length: {[0-9]+}";
const char16_t kLocationPattern[] = u"Location:\\b*{.+?}[\r\n]";
const char16_t kSetCookiePattern[] = u"Set-Cookie:\\b*{.+?}\\n";
const char16_t kHeaderValueSuffix[] = u":\\b*{.+?}[\r\n]";
const char16_t kHtmlOpenPattern[] = u"{<html>}";
const char16_t kHtmlClosePattern[] = u"{</html>}";

// Every extraction of the engine: case-insensitive, one group, duplicates
// dropped.
bool FindCaptures(const std::u16string& pattern,
                  const std::u16string& text,
                  std::vector<std::u16string>* captures) {
  return FindAll(pattern, RegexCase::kIgnored, 1, text, captures, RegexDuplicates::kDrop) &&
         !captures->empty();
}

bool FindFirstCapture(const std::u16string& pattern,
                      const std::u16string& text,
                      std::u16string* capture) {
  std::vector<std::u16string> captures;
  if (!FindCaptures(pattern, text, &captures))
    return false;
  *capture = captures.front();
  return true;
}

// The digits of a Content-Length header as the C runtime's wide-string
// conversion reads them; a value beyond the signed 32-bit range reads as
// its largest value, as the Windows runtime saturates.
uint32_t ParseContentLength(const std::u16string& digits) {
  uint64_t value = 0;
  for (char16_t c : digits) {
    if (c < u'0' || c > u'9')
      break;
    value = value * 10 + static_cast<uint64_t>(c - u'0');
    if (value > INT32_MAX)
      return INT32_MAX;
  }
  return static_cast<uint32_t>(value);
}

// The value of the header line named exactly `name` (any letter case), with
// blanks around it removed (the first, should there be several); false
// when the block has no such line.
bool FindHeaderLine(const std::u16string& headers, std::u16string_view name, std::u16string* value) {
  std::vector<std::u16string> values = ResponseHeaderValues(headers, name);
  if (values.empty())
    return false;
  *value = std::move(values.front());
  return true;
}

// What a 200 answer's bytes can be continued on: its strong ETag, else its
// Last-Modified date; empty when it has neither (a weak ETag does not
// allow ranges to be joined).
std::u16string ValidatorOf(const std::u16string& headers) {
  std::u16string value;
  if (FindHeaderLine(headers, u"ETag", &value)) {
    if (value.size() >= 2 && value.front() == u'"' && value.back() == u'"' &&
        IsSendableValidator(value)) {
      return value;
    }
  }
  if (FindHeaderLine(headers, u"Last-Modified", &value) && IsSendableValidator(value))
    return value;
  return {};
}

// Reads decimal digits at `*pos`, at least one, without overflow.
bool ReadDecimal(std::u16string_view text, size_t* pos, uint64_t* value) {
  size_t start = *pos;
  uint64_t result = 0;
  while (*pos < text.size() && text[*pos] >= u'0' && text[*pos] <= u'9') {
    if (result > (UINT64_MAX - 9) / 10)
      return false;
    result = result * 10 + static_cast<uint64_t>(text[*pos] - u'0');
    ++*pos;
  }
  *value = result;
  return *pos > start;
}

// "bytes FIRST-LAST/TOTAL", exactly.
bool ParseContentRange(std::u16string_view text, uint64_t* first, uint64_t* last, uint64_t* total) {
  constexpr std::u16string_view kUnit = u"bytes ";
  if (text.size() < kUnit.size() || CompareIgnoringAsciiCase(text.substr(0, kUnit.size()), kUnit))
    return false;
  size_t pos = kUnit.size();
  if (!ReadDecimal(text, &pos, first) || pos >= text.size() || text[pos++] != u'-')
    return false;
  if (!ReadDecimal(text, &pos, last) || pos >= text.size() || text[pos++] != u'/')
    return false;
  return ReadDecimal(text, &pos, total) && pos == text.size();
}

// Whether a body keeps up a pace of at least `bytes` in any `windowMs`. The
// arrivals are kept in buckets of a second (some sixty of them, whatever
// the chunk size); a bucket that straddles the window's start counts as
// inside it, which can only let a body pass, never fail it early.
class PaceWatch {
 public:
  PaceWatch(uint64_t startMs, uint32_t bytes, uint32_t windowMs)
      : startMs_(startMs), bytes_(bytes), windowMs_(windowMs) {}

  // `total` bytes have arrived by `nowMs`: true when fewer than `bytes` of
  // them arrived in the window that ends now.
  bool TooSlow(uint64_t nowMs, uint64_t total) {
    if (bytes_ == 0 || windowMs_ == 0)
      return false;
    if (!buckets_.empty() && nowMs - buckets_.back().firstMs < 1000) {
      buckets_.back().lastMs = nowMs;
      buckets_.back().totalAfter = total;
    } else {
      buckets_.push_back({nowMs, nowMs, total});
    }
    if (nowMs - startMs_ < windowMs_)
      return false;
    const uint64_t windowStart = nowMs - windowMs_;
    while (!buckets_.empty() && buckets_.front().lastMs <= windowStart) {
      before_ = buckets_.front().totalAfter;
      buckets_.pop_front();
    }
    return total - before_ < bytes_;
  }

 private:
  struct Bucket {
    uint64_t firstMs;
    uint64_t lastMs;
    uint64_t totalAfter;  // bytes arrived by its last arrival
  };
  uint64_t startMs_;
  uint32_t bytes_;
  uint32_t windowMs_;
  uint64_t before_ = 0;  // bytes arrived before the buckets kept
  std::deque<Bucket> buckets_;
};

void TrimSpaces(std::u16string* text) {
  size_t first = text->find_first_not_of(u' ');
  if (first == std::u16string::npos) {
    text->clear();
    return;
  }
  size_t last = text->find_last_not_of(u' ');
  *text = text->substr(first, last - first + 1);
}

}  // namespace

ByteBuffer::~ByteBuffer() {
  Reset();
}

ByteBuffer::ByteBuffer(ByteBuffer&& other) noexcept
    : data_(std::exchange(other.data_, nullptr)),
      size_(std::exchange(other.size_, 0)),
      reserved_(std::exchange(other.reserved_, 0)),
      committed_(std::exchange(other.committed_, 0)) {}

ByteBuffer& ByteBuffer::operator=(ByteBuffer&& other) noexcept {
  if (this != &other) {
    Reset();
    data_ = std::exchange(other.data_, nullptr);
    size_ = std::exchange(other.size_, 0);
    reserved_ = std::exchange(other.reserved_, 0);
    committed_ = std::exchange(other.committed_, 0);
  }
  return *this;
}

bool ByteBuffer::Allocate(size_t size) {
  Reset();
  data_ = static_cast<uint8_t*>(std::calloc(size == 0 ? 1 : size, 1));
  if (data_ == nullptr)
    return false;
  size_ = size;
  return true;
}

bool ByteBuffer::AllocateReserved(size_t size, size_t reserve) {
  Reset();
  reserve = std::max(reserve, std::max<size_t>(size, 1));
  void* base = reserved_memory::Reserve(reserve);
  if (base == nullptr)
    return false;
  data_ = static_cast<uint8_t*>(base);
  reserved_ = reserve;
  if (!Grow(std::max<size_t>(size, 1))) {
    Reset();
    return false;
  }
  size_ = size;
  return true;
}

bool ByteBuffer::Grow(size_t size) {
  if (size <= size_)
    return true;
  if (reserved_ != 0 && size <= reserved_) {
    // Committed pages come zeroed, and nothing is written past size_.
    size_t page = reserved_memory::PageSize();
    size_t end = std::min(reserved_, (size + page - 1) / page * page);
    if (end > committed_) {
      if (!reserved_memory::Commit(data_, committed_, end))
        return false;
      committed_ = end;
    }
    size_ = size;
    return true;
  }
  if (reserved_ != 0) {
    // Past the reservation the bytes move to ordinary memory.
    uint8_t* moved = static_cast<uint8_t*>(std::calloc(size, 1));
    if (moved == nullptr)
      return false;
    std::memcpy(moved, data_, size_);
    reserved_memory::Release(data_, reserved_);
    data_ = moved;
    size_ = size;
    reserved_ = 0;
    committed_ = 0;
    return true;
  }
  // realloc can move the pages of a large block instead of copying them.
  void* grown = std::realloc(data_, size);
  if (grown == nullptr)
    return false;
  data_ = static_cast<uint8_t*>(grown);
  std::memset(data_ + size_, 0, size - size_);
  size_ = size;
  return true;
}

bool ByteBuffer::Assign(const void* data, size_t size) {
  if (!Allocate(size))
    return false;
  if (size != 0)
    std::memcpy(data_, data, size);
  return true;
}

void ByteBuffer::Reset() {
  if (reserved_ != 0) {
    reserved_memory::Release(data_, reserved_);
  } else {
    std::free(data_);
  }
  data_ = nullptr;
  size_ = 0;
  reserved_ = 0;
  committed_ = 0;
}

HttpRequest::HttpRequest(std::u16string url,
                         ProgressCallback progressCallback,
                         const WinHttpApi& api)
    : sessionHandle(OwnWinHttpHandle(api, nullptr)),
      url(std::move(url)),
      progressCallback(progressCallback),
      api_(&api) {}

HttpRequest::~HttpRequest() = default;

bool HttpRequest::Send(const std::u16string& verb, bool disableRedirects) {
  if (url.empty()) {
    lastError = winhttp::kErrorPathNotFound;
    return false;
  }
  std::u16string upperVerb;
  if (CompareIgnoringAsciiCase(verb, u"GET") == 0) {
    upperVerb = u"GET";
  } else if (CompareIgnoringAsciiCase(verb, u"POST") == 0) {
    upperVerb = u"POST";
  } else {
    lastError = winhttp::kErrorInvalidParameter;
    return false;
  }
  if (Aborted()) {
    lastError = winhttp::kErrorOperationAborted;
    return false;
  }
  bodyTooLong = false;
  if (sessionHandle == nullptr && !OpenSession())
    return false;
  api_->SetTimeouts(sessionHandle.get(), resolveTimeout, connectTimeout, sendTimeout,
                    receiveTimeout);
  // Wine bounds the wait for a response only by this option, not by the
  // receive time-out above; Windows honours both. Set on the session, it is
  // inherited by the request opened below.
  if (receiveTimeout > 0) {
    uint32_t timeout = static_cast<uint32_t>(receiveTimeout);
    api_->SetOption(sessionHandle.get(), winhttp::kOptionReceiveResponseTimeout, &timeout,
                    sizeof timeout);
  }

  ScopedWinHttpHandle connection;
  ScopedWinHttpHandle ownedRequest;
  if (!OpenConnection(upperVerb, &connection, &ownedRequest))
    return false;
  Attempt outcome = Attempt::kFailed;
  rangeHeadersSet_ = false;
  proxyRecovered_ = false;
  recoveredProxy_.clear();
  recoveredBypass_.clear();
  WinHttpHandle request = ShareRequest(std::move(ownedRequest));
  for (int attempt = 0;
       request != nullptr && attempt < kMaxSendAttempts && outcome == Attempt::kFailed && !Aborted();
       ++attempt) {
    bodyBroken_ = false;
    outcome = RunAttempt(request, upperVerb == u"GET", disableRedirects);
    if (outcome == Attempt::kFailed && bodyBroken_ && attempt + 1 < kMaxSendAttempts) {
      // The rest of a body that failed part-way is never read: sent again
      // on the same handle, WinHTTP would first drain it (Wine does) to
      // keep the connection, and a dripping server would hold the next
      // attempt for as long as it likes. A fresh request handle on the same
      // connection handle starts on a new connection.
      request = RenewRequest(connection.get(), upperVerb);
    }
  }
  // The request handle closes before the connection's.
  bool aborted = CloseSharedRequest();
  if (aborted) {
    lastError = winhttp::kErrorOperationAborted;
    return false;
  }
  return outcome == Attempt::kCompleted;
}

void HttpRequest::Abort() {
  std::lock_guard<std::mutex> lock(abortMutex_);
  aborted_.store(true, std::memory_order_release);
  sharedRequest_.reset();
}

WinHttpHandle HttpRequest::ShareRequest(ScopedWinHttpHandle request) {
  std::lock_guard<std::mutex> lock(abortMutex_);
  if (Aborted()) {
    request.reset();
    return nullptr;
  }
  sharedRequest_ = std::move(request);
  return sharedRequest_.get();
}

bool HttpRequest::CloseSharedRequest() {
  std::lock_guard<std::mutex> lock(abortMutex_);
  // Empty when Abort closed the handle already.
  sharedRequest_.reset();
  return Aborted();
}

WinHttpHandle HttpRequest::RenewRequest(WinHttpHandle connection, const std::u16string& verb) {
  ScopedWinHttpHandle fresh = OwnWinHttpHandle(
      *api_, api_->OpenRequest(connection, verb.c_str(), requestPath_.c_str(), nullptr, nullptr,
                               nullptr, requestFlags_));
  if (fresh == nullptr) {
    RecordLastError();
    return nullptr;
  }
  rangeHeadersSet_ = false;
  // What the proxy recovery left on the old handle carries over.
  if (proxyRecovered_) {
    ProxyInfo info;
    info.accessType = recoveredAccessType_;
    info.proxy = recoveredProxy_.empty() ? nullptr : &recoveredProxy_[0];
    info.proxyBypass = recoveredBypass_.empty() ? nullptr : &recoveredBypass_[0];
    if (!api_->SetOption(fresh.get(), winhttp::kOptionProxy, &info, sizeof info))
      RecordLastError();
  }
  std::lock_guard<std::mutex> lock(abortMutex_);
  if (Aborted())
    return nullptr;  // Abort closed the old handle; the fresh one closes here
  sharedRequest_ = std::move(fresh);
  return sharedRequest_.get();
}

bool HttpRequest::OpenSession() {
  sessionHandle = OwnWinHttpHandle(
      *api_, api_->Open(userAgent.c_str(), winhttp::kAccessTypeDefaultProxy, nullptr, nullptr, 0));
  if (sessionHandle == nullptr) {
    RecordLastError();
    return false;
  }
  return true;
}

bool HttpRequest::OpenConnection(const std::u16string& verb,
                                 ScopedWinHttpHandle* connection,
                                 ScopedWinHttpHandle* request) {
  char16_t host[kHostNameBufferSize] = {};
  char16_t path[kUrlPathBufferSize] = {};
  UrlComponents parts;
  parts.hostName = host;
  parts.hostNameLength = kHostNameBufferSize;
  parts.urlPath = path;
  parts.urlPathLength = kUrlPathBufferSize;
  if (!api_->CrackUrl(url.c_str(), static_cast<uint32_t>(url.size()), 0, &parts)) {
    RecordLastError();
    return false;
  }
  hostName.assign(host, std::min<size_t>(parts.hostNameLength, kHostNameBufferSize - 1));
  *connection = OwnWinHttpHandle(*api_, api_->Connect(sessionHandle.get(), host, parts.port, 0));
  if (*connection == nullptr) {
    RecordLastError();
    return false;
  }
  uint32_t flags = parts.scheme == winhttp::kSchemeHttps ? winhttp::kFlagSecure : 0;
  requestPath_ = path;
  requestFlags_ = flags;
  *request = OwnWinHttpHandle(*api_, api_->OpenRequest(connection->get(), verb.c_str(), path,
                                                       nullptr, nullptr, nullptr, flags));
  if (*request == nullptr) {
    RecordLastError();
    connection->reset();
    return false;
  }
  return true;
}

HttpRequest::Attempt HttpRequest::RunAttempt(WinHttpHandle request,
                                             bool isGet,
                                             bool disableRedirects) {
  AddAttemptHeaders(request);
  SetRangeHeaders(request);
  SetAttemptOptions(request, disableRedirects);
  if (!SendOnce(request)) {
    RecordLastError();
    if (!RecoverProxy(request))
      return Attempt::kFailed;
  }
  WriteRequestBody(request);
  if (!api_->ReceiveResponse(request, nullptr)) {
    RecordLastError();
    return Attempt::kFailed;
  }
  if (!AnswerProxyChallenge(request))
    return Attempt::kFailed;
  return ReadResponse(request, isGet, disableRedirects);
}

void HttpRequest::WriteRequestBody(WinHttpHandle request) {
  if (!requestBody)
    return;
  uint32_t length = static_cast<uint32_t>(std::min<size_t>(requestBodyLength, requestBody.size()));
  uint32_t written = 0;
  if (!api_->WriteData(request, requestBody.data(), length, &written))
    RecordLastError();
}

// A proxy that asks who is calling (407, as the proxies of managed networks
// do) is answered once per attempt with the logged-on user's own
// credentials, through Negotiate or NTLM, the schemes that can carry them
// without a password, and the request is sent again. Only a proxy the
// engine sent the request to gets them: a 407 that any server can send on
// a direct request (a hostile package host, or a host a download is
// redirected to) would otherwise receive an NTLM exchange to crack or
// relay. Such a 407, a proxy that offers neither scheme, and a server's
// 401 keep their status, which is then the response. False when the
// request sent again got no response.
bool HttpRequest::AnswerProxyChallenge(WinHttpHandle request) {
  std::u16string status;
  if (!QueryText(request, winhttp::kQueryStatusCode, &status) || status != u"407")
    return true;
  if (!ThroughKnownProxy(request))
    return true;
  uint32_t supported = 0, first = 0, target = 0;
  if (!api_->QueryAuthSchemes(request, &supported, &first, &target)) {
    RecordLastError();
    return true;
  }
  const uint32_t scheme = (supported & winhttp::kAuthSchemeNegotiate) ? winhttp::kAuthSchemeNegotiate
                          : (supported & winhttp::kAuthSchemeNtlm)    ? winhttp::kAuthSchemeNtlm
                                                                      : 0;
  if (scheme == 0 || target != winhttp::kAuthTargetProxy)
    return true;
  if (!api_->SetCredentials(request, winhttp::kAuthTargetProxy, scheme, nullptr, nullptr)) {
    RecordLastError();
    return true;
  }
  if (!SendOnce(request)) {
    RecordLastError();
    return false;
  }
  WriteRequestBody(request);
  if (!api_->ReceiveResponse(request, nullptr)) {
    RecordLastError();
    return false;
  }
  return true;
}

bool HttpRequest::ThroughKnownProxy(WinHttpHandle request) {
  // The proxy named by the caller goes on the request handle without a
  // bypass list.
  if (!proxyServer.empty())
    return true;
  std::u16string bypass;
  if (proxyRecovered_) {
    // The recovery's proxy replaced the session's on this handle.
    if (recoveredProxy_.empty())
      return false;
    bypass = recoveredBypass_;
  } else {
    // The session was opened with the machine's setting.
    ProxyInfo machine;
    if (!api_->GetDefaultProxyConfiguration(&machine))
      return false;
    ScopedGlobalMemory<char16_t> proxy = OwnGlobalMemory(*api_, machine.proxy);
    ScopedGlobalMemory<char16_t> proxyBypass = OwnGlobalMemory(*api_, machine.proxyBypass);
    if (machine.accessType != winhttp::kAccessTypeNamedProxy || machine.proxy == nullptr ||
        machine.proxy[0] == 0) {
      return false;
    }
    if (machine.proxyBypass != nullptr)
      bypass = machine.proxyBypass;
  }
  std::u16string host;
  if (!CurrentHost(request, &host))
    return false;
  return !IsProxyBypassed(host, bypass);
}

bool HttpRequest::CurrentHost(WinHttpHandle request, std::u16string* host) {
  // Followed redirects may have taken the request to another host, which
  // the bypass list may name.
  std::u16string current(kUrlPathBufferSize, u'\0');
  uint32_t length = static_cast<uint32_t>(current.size());
  if (!api_->QueryTextOption(request, winhttp::kOptionUrl, &current[0], &length)) {
    if (api_->GetLastError() != winhttp::kErrorInsufficientBuffer)
      return false;
    current.assign(length + 1, u'\0');
    length = static_cast<uint32_t>(current.size());
    if (!api_->QueryTextOption(request, winhttp::kOptionUrl, &current[0], &length))
      return false;
  }
  current.resize(std::min<size_t>(length, current.size()));
  char16_t hostBuffer[kHostNameBufferSize] = {};
  std::u16string path(current.size() + 1, u'\0');
  UrlComponents parts;
  parts.hostName = hostBuffer;
  parts.hostNameLength = kHostNameBufferSize;
  parts.urlPath = &path[0];
  parts.urlPathLength = static_cast<uint32_t>(path.size());
  if (!api_->CrackUrl(current.c_str(), static_cast<uint32_t>(current.size()), 0, &parts))
    return false;
  host->assign(hostBuffer, std::min<size_t>(parts.hostNameLength, kHostNameBufferSize - 1));
  return true;
}

void HttpRequest::AddAttemptHeaders(WinHttpHandle request) {
  constexpr uint32_t kCoalesce = winhttp::kAddReqFlagCoalesceWithSemicolon;
  if (!extraHeaders.empty() &&
      !api_->AddRequestHeaders(request, extraHeaders.c_str(),
                               static_cast<uint32_t>(extraHeaders.size()), kCoalesce)) {
    RecordLastError();
  }
  if (!requestCookies.empty()) {
    std::u16string header = u"Cookie: " + requestCookies;
    if (!api_->AddRequestHeaders(request, header.c_str(), static_cast<uint32_t>(header.size()),
                                 kCoalesce)) {
      RecordLastError();
    }
  }
}

void HttpRequest::SetAttemptOptions(WinHttpHandle request, bool disableRedirects) {
  if (!proxyServer.empty()) {
    // A 260-character copy: a longer proxy list is cut, never overrun.
    char16_t proxy[kProxyServerBufferSize] = {};
    proxyServer.copy(proxy, kProxyServerBufferSize - 1);
    ProxyInfo info;
    info.accessType = winhttp::kAccessTypeNamedProxy;
    info.proxy = proxy;
    if (!api_->SetOption(request, winhttp::kOptionProxy, &info, sizeof info)) {
      RecordLastError();
    }
    if (!proxyUserName.empty()) {
      if (!api_->SetOption(request, winhttp::kOptionProxyUsername, proxyUserName.data(),
                           static_cast<uint32_t>(2 * proxyUserName.size()))) {
        RecordLastError();
      }
      if (!proxyPassword.empty() &&
          !api_->SetOption(request, winhttp::kOptionProxyPassword, proxyPassword.data(),
                           static_cast<uint32_t>(2 * proxyPassword.size()))) {
        RecordLastError();
      }
    }
  }
  // No server gets the user's logon without being asked by the engine: at
  // the system's default level an intranet-looking host (a name without a
  // dot) is answered automatically. The proxy's question is answered above,
  // explicitly, and only for a proxy the engine knows of.
  uint32_t policy = winhttp::kAutologonSecurityLevelHigh;
  if (!api_->SetOption(request, winhttp::kOptionAutologonPolicy, &policy, sizeof policy))
    RecordLastError();
  if (disableRedirects) {
    uint32_t feature = winhttp::kDisableRedirects;
    if (!api_->SetOption(request, winhttp::kOptionDisableFeature, &feature, sizeof feature)) {
      RecordLastError();
    }
  }
}

bool HttpRequest::SendOnce(WinHttpHandle request) {
  return api_->SendRequest(request, nullptr, 0, nullptr, 0, requestBodyLength, 0);
}

bool HttpRequest::RecoverProxy(WinHttpHandle request) {
  IeProxyConfig config;
  if (!api_->GetIEProxyConfigForCurrentUser(&config)) {
    RecordLastError();
    return false;
  }
  // The configuration's three strings are the system's, freed on return.
  ScopedGlobalMemory<char16_t> autoConfigUrl = OwnGlobalMemory(*api_, config.autoConfigUrl);
  ScopedGlobalMemory<char16_t> proxy = OwnGlobalMemory(*api_, config.proxy);
  ScopedGlobalMemory<char16_t> proxyBypass = OwnGlobalMemory(*api_, config.proxyBypass);
  bool sent = false;
  const bool hasConfigUrl = config.autoConfigUrl != nullptr && config.autoConfigUrl[0] != 0;
  bool found = false;
  if (hasConfigUrl || config.autoDetect) {
    // "Automatically detect settings" (the usual setting of managed
    // networks) asks the network for the proxy script, by DHCP and by DNS;
    // a configured script URL is asked for as well.
    AutoProxyOptions options;
    options.flags = winhttp::kAutoProxyAutoDetect;
    options.autoDetectFlags = winhttp::kAutoDetectTypeDhcp;
    if (config.autoDetect)
      options.autoDetectFlags |= winhttp::kAutoDetectTypeDnsA;
    if (hasConfigUrl) {
      options.flags |= winhttp::kAutoProxyConfigUrl;
      options.autoConfigUrl = config.autoConfigUrl;
    }
    // The script is fetched without the user's logon: the script that
    // detection finds is served by whatever host answers to the "wpad" name
    // or DHCP offer on the local network, which must not receive an NTLM
    // exchange for asking. A script behind a logon is not read.
    options.autoLogonIfChallenged = false;
    ProxyInfo info;
    if (api_->GetProxyForUrl(sessionHandle.get(), url.c_str(), &options, &info)) {
      found = true;
      ScopedGlobalMemory<char16_t> foundProxy = OwnGlobalMemory(*api_, info.proxy);
      ScopedGlobalMemory<char16_t> foundBypass = OwnGlobalMemory(*api_, info.proxyBypass);
      if (!api_->SetOption(request, winhttp::kOptionProxy, &info, sizeof info)) {
        RecordLastError();
      } else {
        proxyRecovered_ = true;
        recoveredAccessType_ = info.accessType;
        recoveredProxy_ = info.proxy != nullptr ? info.proxy : u"";
        recoveredBypass_ = info.proxyBypass != nullptr ? info.proxyBypass : u"";
        if (SendOnce(request)) {
          sent = true;
        } else {
          RecordLastError();
        }
      }
    } else if (hasConfigUrl) {
      // A network without a proxy script to detect is no failure of its
      // own; a configured script that cannot be had is.
      RecordLastError();
    }
  }
  // Detection that finds nothing leaves the named proxy, as the system's own
  // settings do; a configured script URL wins over it.
  if (!hasConfigUrl && !found && config.proxy != nullptr && config.proxy[0] != 0) {
    // No send follows: the proxy stays on the request handle, and the next
    // attempt goes out through it.
    ProxyInfo info;
    info.accessType = winhttp::kAccessTypeNamedProxy;
    info.proxy = config.proxy;
    info.proxyBypass = config.proxyBypass;
    if (!api_->SetOption(request, winhttp::kOptionProxy, &info, sizeof info)) {
      RecordLastError();
    } else {
      proxyRecovered_ = true;
      recoveredAccessType_ = winhttp::kAccessTypeNamedProxy;
      recoveredProxy_ = config.proxy;
      recoveredBypass_ = config.proxyBypass != nullptr ? config.proxyBypass : u"";
    }
  }
  return sent;
}

void HttpRequest::SetRangeHeaders(WinHttpHandle request) {
  rangeOffset_ = 0;
  if (bodySink != nullptr && IsSendableValidator(resumeValidator) && resumeLength != 0) {
    uint64_t held = bodySink->Size();
    if (held != 0 && held < resumeLength)
      rangeOffset_ = held;
  }
  if (rangeOffset_ != 0) {
    rangeHeadersSet_ = true;
    if (!ReplaceHeader(request, u"Range: bytes=" + WidenAscii(std::to_string(rangeOffset_)) + u"-") ||
        !ReplaceHeader(request, u"If-Range: " + resumeValidator)) {
      // Without both lines the answer is the whole body.
      RecordLastError();
      rangeOffset_ = 0;
    }
  }
  if (rangeOffset_ == 0 && rangeHeadersSet_) {
    // A name with an empty value removes the line; the request then asks
    // for the whole body again.
    ReplaceHeader(request, u"Range:");
    ReplaceHeader(request, u"If-Range:");
    rangeHeadersSet_ = false;
  }
}

bool HttpRequest::ReplaceHeader(WinHttpHandle request, const std::u16string& line) {
  // Adding needs the add flag; removing (an empty value) must not have it.
  uint32_t flags = winhttp::kAddReqFlagReplace;
  if (line.back() != u':')
    flags |= winhttp::kAddReqFlagAdd;
  return api_->AddRequestHeaders(request, line.c_str(), static_cast<uint32_t>(line.size()), flags);
}

HttpRequest::Attempt HttpRequest::ReadResponse(WinHttpHandle request,
                                               bool isGet,
                                               bool disableRedirects) {
  BodyPlan plan;
  bool hasHeaders = QueryText(request, winhttp::kQueryRawHeadersCrlf, &rawHeaders);
  if (hasHeaders) {
    plan.announced = ExtractHeaderFields();
  }
  QueryText(request, winhttp::kQueryStatusCode, &statusCode);
  // The length a body must reach: the Content-Length, unless the body is
  // chunked (which overrides it) or the status has no body.
  std::u16string transferEncoding;
  bool lengthBinds = hasHeaders && !FindHeaderLine(rawHeaders, u"Transfer-Encoding", &transferEncoding) &&
                     statusCode != u"204" && statusCode != u"304";
  plan.expected = lengthBinds ? plan.announced : 0;
  plan.progressOf = contentLength;
  if (bodySink != nullptr) {
    const Attempt started = StartSinkBody(&plan);
    if (started != Attempt::kCompleted)
      return started;
  }
  const Body read = ReadBody(request, plan);
  if (bodySink == nullptr && body)
    DecodeBodyText();
  switch (read) {
    case Body::kRead:
      break;
    case Body::kBroken:
      bodyBroken_ = true;
      return Attempt::kFailed;
    case Body::kTooLong:
      return Attempt::kTooLong;
    case Body::kBufferFailed:
      return Attempt::kBufferFailed;
  }
  if (bodySink == nullptr && isGet && !disableRedirects && IsCutShortHtml()) {
    lastError = winhttp::kErrorInvalidData;
    return Attempt::kFailed;
  }
  return Attempt::kCompleted;
}

HttpRequest::Attempt HttpRequest::StartSinkBody(BodyPlan* plan) {
  if (rangeOffset_ != 0 && statusCode == u"206") {
    std::u16string range;
    uint64_t first = 0, last = 0, total = 0;
    if (!FindHeaderLine(rawHeaders, u"Content-Range", &range) ||
        !ParseContentRange(range, &first, &last, &total) || first != rangeOffset_ ||
        total != resumeLength || last + 1 != total ||
        (plan->announced != 0 && plan->announced != total - first)) {
      // Not the rest of the bytes held: the next attempt starts from zero.
      lastError = winhttp::kErrorInvalidData;
      bodyBroken_ = true;
      return ForgetPartialBody() ? Attempt::kFailed : Attempt::kBufferFailed;
    }
    plan->offset = rangeOffset_;
    plan->expected = resumeLength;
    plan->progressOf = resumeLength;
  } else if (rangeOffset_ != 0 && statusCode != u"200") {
    // Neither the rest nor the whole body (a 416 when the bytes held are no
    // longer a prefix of what the server has, a 404, a 500): the error's
    // body is never stored, and the next attempt asks for the whole body.
    lastError = winhttp::kErrorInvalidData;
    bodyBroken_ = true;
    return ForgetPartialBody() ? Attempt::kFailed : Attempt::kBufferFailed;
  } else {
    // Whatever else came is a body of its own, stored from its start.
    if (bodySink->Size() != 0 && !bodySink->Clear())
      return Attempt::kBufferFailed;
    bool continuable = statusCode == u"200" && plan->expected != 0;
    resumeValidator = continuable ? ValidatorOf(rawHeaders) : std::u16string();
    resumeLength = resumeValidator.empty() ? 0 : static_cast<uint32_t>(plan->expected);
  }
  return bodySink->Start(resumeValidator, resumeLength) ? Attempt::kCompleted
                                                        : Attempt::kBufferFailed;
}

bool HttpRequest::ForgetPartialBody() {
  resumeValidator.clear();
  resumeLength = 0;
  return bodySink->Clear();
}

bool HttpRequest::QueryText(WinHttpHandle request, uint32_t infoLevel, std::u16string* text) {
  uint32_t size = 0;
  if (api_->QueryHeaders(request, infoLevel, nullptr, &size) ||
      api_->GetLastError() != winhttp::kErrorInsufficientBuffer) {
    return false;
  }
  std::u16string buffer(size / 2 + 1, u'\0');
  uint32_t length = static_cast<uint32_t>(buffer.size() * 2);
  if (!api_->QueryHeaders(request, infoLevel, &buffer[0], &length))
    return false;
  buffer.resize(std::min<size_t>(length / 2, buffer.size()));
  *text = std::move(buffer);
  return true;
}

uint32_t HttpRequest::ExtractHeaderFields() {
  std::u16string capture;
  if (!keepCharset && FindFirstCapture(kCharsetPattern, rawHeaders, &capture)) {
    charset = capture;
  }
  uint32_t announcedLength = 0;
  if (FindFirstCapture(kContentLengthPattern, rawHeaders, &capture)) {
    contentLength = ParseContentLength(capture);
    announcedLength = contentLength;
  }
  if (FindFirstCapture(kLocationPattern, rawHeaders, &capture))
    location = capture;
  AppendCookies(rawHeaders);
  return announcedLength;
}

void HttpRequest::AppendCookies(const std::u16string& headers) {
  std::vector<std::u16string> cookies;
  if (!FindCaptures(kSetCookiePattern, headers, &cookies))
    return;
  for (size_t i = 0; i < cookies.size(); ++i) {
    if (i != 0)
      receivedCookies += u"; ";
    receivedCookies += cookies[i];
  }
  TrimSpaces(&receivedCookies);
  if (!receivedCookies.empty() && receivedCookies.back() != u';')
    receivedCookies += u';';
}

HttpRequest::Body HttpRequest::ReadBody(WinHttpHandle request, const BodyPlan& plan) {
  bodyLength = 0;
  if (bodyLimit != 0 && plan.expected > bodyLimit) {
    body.Reset();
    if (bodySink != nullptr && !ForgetPartialBody())
      return Body::kBufferFailed;
    return TooLong();
  }
  if (bodySink != nullptr) {
    body.Reset();
    if (!sinkChunk_ && !sinkChunk_.Allocate(kSinkChunkSize))
      return Body::kBufferFailed;
  } else {
    // A plausible Content-Length reserves room for the whole body plus its
    // zero byte, so that a package is received without a single move, while
    // memory is committed only as the bytes arrive; the doubling rule covers
    // whatever goes beyond it. Without the address space the buffer simply
    // starts small.
    bool presized = plan.announced != 0 && plan.announced <= kMaxPresizedBody &&
                    size_t{plan.announced} + 1 > kInitialBodyBufferSize;
    if (!(presized && body.AllocateReserved(kInitialBodyBufferSize, size_t{plan.announced} + 1)) &&
        !body.Allocate(kInitialBodyBufferSize)) {
      return Body::kBufferFailed;
    }
  }

  PaceWatch pace(api_->TickCount(), slowBodyBytes, slowBodyWindowMs);
  uint64_t total = 0;  // bytes of this response
  Body result = Body::kRead;
  for (;;) {
    uint32_t available = 0;
    if (!api_->QueryDataAvailable(request, &available)) {
      // A failed query is a broken transfer, never the body's end.
      RecordLastError();
      result = Body::kBroken;
      break;
    }
    ReportProgress(plan.offset + total, plan.progressOf);
    // bodyLength counts in 32 bits: a longer body ends the request rather
    // than wrapping the count.
    if (plan.offset + total + available > kMaxBodyLength) {
      result = Body::kBufferFailed;
      break;
    }
    if (bodyLimit != 0 && plan.offset + total + available > bodyLimit) {
      result = TooLong();
      if (bodySink != nullptr && !ForgetPartialBody())
        result = Body::kBufferFailed;
      break;
    }
    uint32_t read = 0;
    result = ReadChunk(request, total, available, &read);
    if (result != Body::kRead)
      break;
    total += read;
    if (available == 0)
      break;
    if (pace.TooSlow(api_->TickCount(), total)) {
      lastError = winhttp::kErrorTimeout;
      result = Body::kBroken;
      break;
    }
  }
  ReportProgress(plan.offset + total, plan.progressOf);
  bodyLength = static_cast<uint32_t>(total);
  if (result == Body::kRead && plan.expected != 0 && plan.offset + total < plan.expected) {
    // The connection ended early without an error (as Wine reports it).
    lastError = winhttp::kErrorHandleEof;
    result = Body::kBroken;
  }
  return result;
}

HttpRequest::Body HttpRequest::ReadChunk(WinHttpHandle request,
                                         uint64_t total,
                                         uint32_t available,
                                         uint32_t* read) {
  *read = 0;
  if (bodySink != nullptr) {
    uint32_t size = std::min<uint32_t>(available, kSinkChunkSize);
    if (!api_->ReadData(request, sinkChunk_.data(), size, read)) {
      RecordLastError();
      return Body::kBroken;
    }
    *read = std::min(*read, size);
    return bodySink->Append(sinkChunk_.data(), *read) ? Body::kRead : Body::kBufferFailed;
  }
  uint64_t needed = total + available + 1;
  size_t size = body.size();
  while (size < needed)
    size *= 2;
  // Within the reservation the doubling stops at the announced length.
  if (needed <= body.reserved())
    size = std::min(size, body.reserved());
  if (!body.Grow(size))
    return Body::kBufferFailed;
  uint8_t* destination = body.data() + total;
  if (!api_->ReadData(request, destination, available, read)) {
    RecordLastError();
    *read = 0;
    std::memset(destination, 0, available);  // keep the zeros after the data
    return Body::kBroken;
  }
  *read = std::min(*read, available);
  return Body::kRead;
}

HttpRequest::Body HttpRequest::TooLong() {
  bodyTooLong = true;
  lastError = winhttp::kErrorFileTooLarge;
  return Body::kTooLong;
}

void HttpRequest::ReportProgress(uint64_t bytes, uint64_t of) const {
  if (progressCallback != nullptr && of != 0) {
    progressCallback(static_cast<double>(bytes) * 100.0 / static_cast<double>(of));
  }
}

void HttpRequest::DecodeBodyText() {
  // The text ends at the body's first zero byte, so only the bytes up to it
  // and that zero byte are converted: a package would otherwise cost twice
  // its size in UTF-16 for a few characters of text.
  const char* data = reinterpret_cast<const char*>(body.data());
  const void* zero = std::memchr(data, 0, size_t{bodyLength} + 1);
  size_t inputLength = static_cast<size_t>(static_cast<const char*>(zero) - data) + 1;
  if (inputLength > INT_MAX)
    return;
  int length = static_cast<int>(inputLength);

  bool utf8 = charset.size() >= 5 &&
              CompareIgnoringAsciiCase(std::u16string_view(charset).substr(0, 5), u"utf-8") == 0;
  uint32_t codePage = utf8 ? winhttp::kCodePageUtf8 : winhttp::kCodePageAnsi;
  uint32_t flags = utf8 ? 0 : winhttp::kMbPrecomposed;
  int units = api_->MultiByteToWideChar(codePage, flags, data, length, nullptr, 0);
  if (units <= 0) {
    codePage = winhttp::kCodePageAnsi;
    flags = winhttp::kMbPrecomposed;
    units = api_->MultiByteToWideChar(codePage, flags, data, length, nullptr, 0);
    if (units <= 0)
      return;
  }
  std::u16string text;
  try {
    text.assign(static_cast<size_t>(units), u'\0');
  } catch (const std::bad_alloc&) {
    return;
  }
  api_->MultiByteToWideChar(codePage, flags, data, length, &text[0], units);
  text.resize(std::char_traits<char16_t>::length(text.c_str()));
  bodyText = std::move(text);
}

bool HttpRequest::IsCutShortHtml() const {
  std::u16string tag;
  return FindFirstCapture(kHtmlOpenPattern, bodyText, &tag) &&
         !FindFirstCapture(kHtmlClosePattern, bodyText, &tag);
}

std::u16string HttpRequest::GetHeaderValue(const std::u16string& name) const {
  std::u16string value;
  FindFirstCapture(name + kHeaderValueSuffix, rawHeaders, &value);
  return value;
}

bool HttpRequest::SaveBodyToFile(const std::u16string& path) const {
  if (!body || bodyLength == 0)
    return false;
  ScopedApiFile file(*api_, api_->OpenFile(path.c_str(), u"wb"));
  if (!file)
    return false;
  size_t written = api_->WriteFile(body.data(), bodyLength, file.get());
  bool closed = file.Close();
  return written == bodyLength && closed;
}

void HttpRequest::RecordLastError() {
  lastError = api_->GetLastError();
}

}  // namespace vorn
