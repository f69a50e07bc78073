// One synchronous HTTP(S) request over WinHTTP with its complete response:
// up to three attempts on one request handle, proxy recovery from the
// user's Internet settings, optional redirect following, cookies, header
// extraction with the header pattern matcher, and the whole body read into
// memory with progress reports.
#ifndef HTTP_HTTP_REQUEST_H_
#define HTTP_HTTP_REQUEST_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "http/winhttp_api.h"

namespace vorn {

// Receives the download progress, 0.0 to 100.0 when the server's
// Content-Length is right. The engine ignores the result.
using ProgressCallback = bool (*)(double progress);

constexpr int kMaxSendAttempts = 3;
constexpr uint32_t kInitialBodyBufferSize = 10240;
// A Content-Length n up to this size is taken as the size of the body to
// come: the body buffer then grows by doubling from kInitialBodyBufferSize
// but never past n + 1 bytes while the body keeps to its length, in address
// space reserved for n + 1 bytes, so that it never moves. A body of exactly
// 10240 bytes so announced leaves `body` at 10241 bytes, while without a
// Content-Length the plain doubling rule leaves it at 20480. Memory is
// committed only as the bytes arrive (at most twice what was received, and
// at least kInitialBodyBufferSize): a server that announces a gigabyte and
// sends ten bytes costs ten kilobytes. Larger claims, and bodies that run
// past their length, grow by doubling in ordinary memory. Either way at
// least one zero byte follows the data.
constexpr uint32_t kMaxPresizedBody = 1u << 30;

// An owned, zero-initialised byte buffer whose allocation failures are
// results, not exceptions.
class ByteBuffer {
 public:
  ByteBuffer() = default;
  ~ByteBuffer();
  ByteBuffer(ByteBuffer&& other) noexcept;
  ByteBuffer& operator=(ByteBuffer&& other) noexcept;
  ByteBuffer(const ByteBuffer&) = delete;
  ByteBuffer& operator=(const ByteBuffer&) = delete;

  // Replaces the contents with `size` zero bytes; false (and empty) when
  // the memory cannot be had.
  [[nodiscard]] bool Allocate(size_t size);
  // Like Allocate, in address space reserved for `reserve` bytes: growing
  // up to `reserve` commits memory in place, and the bytes never move.
  // False (and empty) when the address space or the first `size` bytes
  // cannot be had.
  [[nodiscard]] bool AllocateReserved(size_t size, size_t reserve);
  // Grows to `size` bytes, keeping the contents and zeroing the new part;
  // false, with the old contents kept, when the memory cannot be had.
  [[nodiscard]] bool Grow(size_t size);
  // Takes a copy of `size` bytes.
  [[nodiscard]] bool Assign(const void* data, size_t size);
  void Reset();

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  // The bytes that may grow in place: the reservation, or the size.
  size_t reserved() const { return reserved_ != 0 ? reserved_ : size_; }
  // The memory the buffer holds: its size, or the committed pages of a
  // reservation.
  size_t committed() const { return reserved_ != 0 ? committed_ : size_; }
  explicit operator bool() const { return data_ != nullptr; }

 private:
  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t reserved_ = 0;   // non-zero: data_ is a reservation of this size
  size_t committed_ = 0;  // of the reservation
};

class HttpRequest {
 public:
#ifdef _WIN32
  // Over the system's WinHTTP.
  HttpRequest(std::u16string url, ProgressCallback progressCallback);
#endif
  // Over `api`, which must outlive the object.
  HttpRequest(std::u16string url, ProgressCallback progressCallback, const WinHttpApi& api);
  // Releases the buffers and closes the session.
  ~HttpRequest();
  HttpRequest(const HttpRequest&) = delete;
  HttpRequest& operator=(const HttpRequest&) = delete;

  // Sends the request with `verb` ("GET" or "POST" in any letter case) and
  // reads the whole response. True when an attempt received a response and
  // read it completely, whatever its status; false with `lastError` set
  // otherwise (3 for an empty url, 87 for another verb, 13 for an HTML body
  // cut short in a followed GET, 223 for a body past `bodyLimit`, 995 after
  // Abort, else the failing call's code). With `disableRedirects` the caller sees a redirect answer itself.
  [[nodiscard]] bool Send(const std::u16string& verb, bool disableRedirects);

  // Any thread, while Send runs on another (or before it): ends the
  // transfer. Closes the request handle of the attempt under way through
  // the api table, so a body that is still arriving ends at its next chunk
  // (a call blocked on a silent connection ends only at its time-out), and
  // no further attempt starts: Send returns false. Idempotent; safe against
  // the handle's own closing by Send (never closes a handle twice).
  //
  // The object stays aborted: every later Send returns false at once. An
  // aborted Send leaves `lastError` at 995 (ERROR_OPERATION_ABORTED),
  // whatever the call that met the closed handle reported; the body bytes
  // read before the close stay in `body`.
  void Abort();

  std::u16string GetStatusCode() const {
    return statusCode;
  }
  std::u16string GetLocation() const {
    return location;
  }
  // The first value of the response header `name` (inserted into the
  // pattern unchanged), or an empty text.
  std::u16string GetHeaderValue(const std::u16string& name) const;
  // Writes the body to `path`. False when there is no body, when the file
  // cannot be opened, or when not every byte reached it (a short write or a
  // failed close).
  [[nodiscard]] bool SaveBodyToFile(const std::u16string& path) const;

  // Opened by the first Send, closed on destruction.
  ScopedWinHttpHandle sessionHandle;
  std::u16string url;
  std::u16string hostName;
  std::u16string rawHeaders;
  std::u16string bodyText;
  std::u16string charset;
  // At least one zero byte always follows the bodyLength bytes of data.
  ByteBuffer body;
  uint32_t bodyLength = 0;
  ProgressCallback progressCallback = nullptr;
  uint32_t contentLength = 0;
  std::u16string receivedCookies;
  std::u16string requestCookies;
  ByteBuffer requestBody;
  uint32_t requestBodyLength = 0;
  std::u16string extraHeaders;
  std::u16string proxyServer;  // WinHTTP proxy-list form, at most 259 characters
  uint32_t lastError = 0;
  std::u16string statusCode;
  std::u16string userAgent = u"WinINet Client";
  bool keepCharset = false;
  std::u16string proxyUserName;
  std::u16string proxyPassword;
  std::u16string location;
  int32_t resolveTimeout = 0;  // milliseconds; 0 = none
  int32_t connectTimeout = 60000;
  int32_t sendTimeout = 30000;
  int32_t receiveTimeout = 30000;
  // Read no more than this many bytes of body; 0 = no limit. A response
  // whose Content-Length is larger is not read at all, and a body that runs
  // past the limit is read no further than it: Send then returns false at
  // once, without further attempts (the same server would send the same
  // body again), with `bodyTooLong` set and `lastError` 223
  // (ERROR_FILE_TOO_LARGE). The bytes up to the limit stay in `body`.
  uint32_t bodyLimit = 0;
  bool bodyTooLong = false;

 private:
  enum class Attempt { kFailed, kCompleted, kBufferFailed, kTooLong };
  enum class Body { kRead, kBufferFailed, kTooLong };

  bool OpenSession();
  bool OpenConnection(const std::u16string& verb,
                      ScopedWinHttpHandle* connection,
                      ScopedWinHttpHandle* request);
  Attempt RunAttempt(WinHttpHandle request, bool isGet, bool disableRedirects);
  void AddAttemptHeaders(WinHttpHandle request);
  void SetAttemptOptions(WinHttpHandle request, bool disableRedirects);
  bool SendOnce(WinHttpHandle request);
  bool RecoverProxy(WinHttpHandle request);
  Attempt ReadResponse(WinHttpHandle request, bool isGet, bool disableRedirects);
  bool QueryText(WinHttpHandle request, uint32_t infoLevel, std::u16string* text);
  // Returns the Content-Length this response gave, 0 when it gave none.
  uint32_t ExtractHeaderFields();
  void AppendCookies(const std::u16string& headers);
  Body ReadBody(WinHttpHandle request, uint32_t announcedLength);
  Body TooLong();
  void ReportProgress(uint64_t bytes) const;
  void DecodeBodyText();
  bool IsCutShortHtml() const;
  void RecordLastError();
  // Hands the request handle of this Send to the slot Abort closes, and
  // returns it for the calls; null (and the handle closed) when Abort came
  // first.
  WinHttpHandle ShareRequest(ScopedWinHttpHandle request);
  // Closes the shared request handle unless Abort already did; true when
  // Send was aborted.
  bool CloseSharedRequest();
  bool Aborted() const {
    return aborted_.load(std::memory_order_acquire);
  }

  const WinHttpApi* api_;
  // Abort and a running Send meet here: the mutex decides which of the two
  // closes the shared request handle.
  std::mutex abortMutex_;
  std::atomic<bool> aborted_{false};
  ScopedWinHttpHandle sharedRequest_;  // guarded by abortMutex_
};

}  // namespace vorn

#endif  // HTTP_HTTP_REQUEST_H_
