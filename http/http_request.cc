#include "http/http_request.h"

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>
#include <utility>
#include <vector>

#include "http/regex.h"
#include "http/reserved_memory.h"
#include "support/text.h"

namespace vorn {

namespace {

constexpr uint32_t kErrorPathNotFound = 3;
constexpr uint32_t kErrorInvalidData = 13;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kErrorFileTooLarge = 223;
constexpr uint32_t kErrorOperationAborted = 995;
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
    lastError = kErrorPathNotFound;
    return false;
  }
  std::u16string upperVerb;
  if (CompareIgnoringAsciiCase(verb, u"GET") == 0) {
    upperVerb = u"GET";
  } else if (CompareIgnoringAsciiCase(verb, u"POST") == 0) {
    upperVerb = u"POST";
  } else {
    lastError = kErrorInvalidParameter;
    return false;
  }
  if (Aborted()) {
    lastError = kErrorOperationAborted;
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
  if (WinHttpHandle request = ShareRequest(std::move(ownedRequest))) {
    for (int attempt = 0; attempt < kMaxSendAttempts && outcome == Attempt::kFailed && !Aborted();
         ++attempt) {
      outcome = RunAttempt(request, upperVerb == u"GET", disableRedirects);
    }
  }
  // The request handle closes before the connection's.
  bool aborted = CloseSharedRequest();
  if (aborted) {
    lastError = kErrorOperationAborted;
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
  SetAttemptOptions(request, disableRedirects);
  if (!SendOnce(request)) {
    RecordLastError();
    if (!RecoverProxy(request))
      return Attempt::kFailed;
  }
  if (requestBody) {
    uint32_t length =
        static_cast<uint32_t>(std::min<size_t>(requestBodyLength, requestBody.size()));
    uint32_t written = 0;
    if (!api_->WriteData(request, requestBody.data(), length, &written))
      RecordLastError();
  }
  if (!api_->ReceiveResponse(request, nullptr)) {
    RecordLastError();
    return Attempt::kFailed;
  }
  return ReadResponse(request, isGet, disableRedirects);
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
  if (config.autoConfigUrl != nullptr && config.autoConfigUrl[0] != 0) {
    AutoProxyOptions options;
    options.flags = winhttp::kAutoProxyAutoDetect | winhttp::kAutoProxyConfigUrl;
    options.autoDetectFlags = winhttp::kAutoDetectTypeDhcp;
    options.autoConfigUrl = config.autoConfigUrl;
    options.autoLogonIfChallenged = true;
    ProxyInfo info;
    if (api_->GetProxyForUrl(sessionHandle.get(), url.c_str(), &options, &info)) {
      ScopedGlobalMemory<char16_t> foundProxy = OwnGlobalMemory(*api_, info.proxy);
      ScopedGlobalMemory<char16_t> foundBypass = OwnGlobalMemory(*api_, info.proxyBypass);
      if (!api_->SetOption(request, winhttp::kOptionProxy, &info, sizeof info)) {
        RecordLastError();
      } else if (SendOnce(request)) {
        sent = true;
      } else {
        RecordLastError();
      }
    } else {
      RecordLastError();
    }
  } else if (config.proxy != nullptr && config.proxy[0] != 0) {
    // No send follows: the proxy stays on the request handle, and the next
    // attempt goes out through it.
    ProxyInfo info;
    info.accessType = winhttp::kAccessTypeNamedProxy;
    info.proxy = config.proxy;
    info.proxyBypass = config.proxyBypass;
    if (!api_->SetOption(request, winhttp::kOptionProxy, &info, sizeof info)) {
      RecordLastError();
    }
  }
  return sent;
}

HttpRequest::Attempt HttpRequest::ReadResponse(WinHttpHandle request,
                                               bool isGet,
                                               bool disableRedirects) {
  uint32_t announcedLength = 0;
  if (QueryText(request, winhttp::kQueryRawHeadersCrlf, &rawHeaders)) {
    announcedLength = ExtractHeaderFields();
  }
  QueryText(request, winhttp::kQueryStatusCode, &statusCode);
  const Body read = ReadBody(request, announcedLength);
  if (read != Body::kRead) {
    if (body)
      DecodeBodyText();
    return read == Body::kTooLong ? Attempt::kTooLong : Attempt::kBufferFailed;
  }
  DecodeBodyText();
  if (isGet && !disableRedirects && IsCutShortHtml()) {
    lastError = kErrorInvalidData;
    return Attempt::kFailed;
  }
  return Attempt::kCompleted;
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

HttpRequest::Body HttpRequest::ReadBody(WinHttpHandle request, uint32_t announcedLength) {
  // A plausible Content-Length reserves room for the whole body plus its
  // zero byte, so that a package is received without a single move, while
  // memory is committed only as the bytes arrive; the doubling rule covers
  // whatever goes beyond it. Without the address space the buffer simply
  // starts small.
  bodyLength = 0;
  if (bodyLimit != 0 && announcedLength > bodyLimit) {
    body.Reset();
    return TooLong();
  }
  bool presized = announcedLength != 0 && announcedLength <= kMaxPresizedBody &&
                  size_t{announcedLength} + 1 > kInitialBodyBufferSize;
  if (!(presized && body.AllocateReserved(kInitialBodyBufferSize, size_t{announcedLength} + 1)) &&
      !body.Allocate(kInitialBodyBufferSize)) {
    return Body::kBufferFailed;
  }

  uint64_t total = 0;
  Body result = Body::kRead;
  for (;;) {
    uint32_t available = 0;
    if (!api_->QueryDataAvailable(request, &available)) {
      RecordLastError();
      break;
    }
    ReportProgress(total);
    // bodyLength counts in 32 bits: a longer body ends the request rather
    // than wrapping the count.
    if (total + available > kMaxBodyLength) {
      result = Body::kBufferFailed;
      break;
    }
    if (bodyLimit != 0 && total + available > bodyLimit) {
      result = TooLong();
      break;
    }
    uint64_t needed = total + available + 1;
    size_t size = body.size();
    while (size < needed)
      size *= 2;
    // Within the reservation the doubling stops at the announced length.
    if (needed <= body.reserved())
      size = std::min(size, body.reserved());
    if (!body.Grow(size)) {
      result = Body::kBufferFailed;
      break;
    }
    uint32_t read = 0;
    uint8_t* destination = body.data() + total;
    if (api_->ReadData(request, destination, available, &read)) {
      total += std::min(read, available);
    } else {
      std::memset(destination, 0, available);  // keep the zeros after the data
    }
    if (available == 0)
      break;
  }
  ReportProgress(total);
  bodyLength = static_cast<uint32_t>(total);
  return result;
}

HttpRequest::Body HttpRequest::TooLong() {
  bodyTooLong = true;
  lastError = kErrorFileTooLarge;
  return Body::kTooLong;
}

void HttpRequest::ReportProgress(uint64_t bytes) const {
  if (progressCallback != nullptr && contentLength != 0) {
    progressCallback(static_cast<double>(bytes) * 100.0 / contentLength);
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
