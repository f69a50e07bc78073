// One synchronous HTTP(S) request over WinHTTP with its complete response:
// up to three attempts on one request handle, proxy recovery from the
// user's Internet settings, optional redirect following, cookies, header
// extraction with the header pattern matcher, and the whole body read into
// memory, or written to a sink and continued with ranges, with progress
// reports; every body is complete, bounded in time, and within a limit
// when the caller sets one.
#ifndef HTTP_HTTP_REQUEST_H_
#define HTTP_HTTP_REQUEST_H_

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

#include "http/body_sink.h"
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
// A body that drips: an attempt also fails when fewer than this many bytes
// of body arrive in any such window (a dial-up line brings some 400 KiB).
constexpr uint32_t kSlowBodyBytes = 64 * 1024;
constexpr uint32_t kSlowBodyWindowMs = 60000;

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
  // cut short in a followed GET, 38 for a body shorter than its length, 223
  // for a body past `bodyLimit`, 1460 for a body that drips, 995 after
  // Abort, else the failing call's code). With `disableRedirects` the caller
  // sees a redirect answer itself. Attempts share one request handle, except
  // that an attempt whose body broke off part-way is followed on a fresh
  // one (with the proxy the recovery found), so that the rest of that body
  // is never drained.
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
  // (ERROR_FILE_TOO_LARGE). The bytes read before stay in `body`; a sink
  // (below) is cleared.
  uint32_t bodyLimit = 0;
  bool bodyTooLong = false;
  // An attempt also fails, with `lastError` 1460 (ERROR_TIMEOUT), when fewer
  // than `slowBodyBytes` of body arrive in any `slowBodyWindowMs` (counted
  // from the start of the body, to the second): the receive time-out bounds
  // each read, this bounds a body that drips. 0 in either = no such bound.
  uint32_t slowBodyBytes = kSlowBodyBytes;
  uint32_t slowBodyWindowMs = kSlowBodyWindowMs;

  // Every body is complete or its attempt failed: a body that ends before
  // its Content-Length fails the attempt with `lastError` 38
  // (ERROR_HANDLE_EOF), and a failed availability query or read in the
  // middle of a body fails it with that call's code (the bytes so far stay).
  //
  // With `bodySink` set, the body goes to the sink as it arrives instead of
  // `body` (which stays empty; `bodyLength` counts the bytes this response
  // added, `bodyText` is left alone and the HTML test is not made: the
  // caller checks what the sink holds). Such a body can continue: when the
  // sink holds fewer bytes than `resumeLength` and `resumeValidator` is set,
  // an attempt asks for the rest ("Range: bytes=N-" with "If-Range" on the
  // validator), and a 206 whose Content-Range starts at N and names
  // `resumeLength` as the whole length is appended. Any other answer starts
  // again from zero: a 206 for another range or length, and any status but
  // 200 and 206 (a 416, a 404), fail the attempt unread and the sink is
  // cleared, so that the next attempt asks for the whole body; a 200 (the
  // validator no longer matched, or the server ignores ranges) clears the
  // sink and is stored from its start.
  // Every 200 sets `resumeValidator` (its strong ETag, else Last-Modified)
  // and `resumeLength` (its Content-Length) anew, or clears them when it
  // cannot be continued. A caller whose sink holds bytes from an earlier
  // run sets both to what identified them; afterwards they identify what
  // the sink holds. Failing to store ends Send with false at once.
  BodySink* bodySink = nullptr;
  std::u16string resumeValidator;
  uint32_t resumeLength = 0;

 private:
  enum class Attempt { kFailed, kCompleted, kBufferFailed, kTooLong };
  enum class Body { kRead, kBroken, kBufferFailed, kTooLong };
  // What the body of one response must be.
  struct BodyPlan {
    uint32_t announced = 0;  // Content-Length, for sizing the memory buffer
    uint64_t offset = 0;     // bytes the sink holds that this body continues
    uint64_t expected = 0;   // the whole body's length; 0 = unknown
    uint64_t progressOf = 0;  // progress is reported against this
  };

  bool OpenSession();
  // Replaces the shared request handle with a fresh one for the next
  // attempt; null when that fails or Abort came first.
  WinHttpHandle RenewRequest(WinHttpHandle connection, const std::u16string& verb);
  bool OpenConnection(const std::u16string& verb,
                      ScopedWinHttpHandle* connection,
                      ScopedWinHttpHandle* request);
  Attempt RunAttempt(WinHttpHandle request, bool isGet, bool disableRedirects);
  void AddAttemptHeaders(WinHttpHandle request);
  void SetAttemptOptions(WinHttpHandle request, bool disableRedirects);
  bool SendOnce(WinHttpHandle request);
  bool RecoverProxy(WinHttpHandle request);
  bool AnswerProxyChallenge(WinHttpHandle request);
  // Whether the request went out through a proxy the engine knows of: the
  // caller's, the recovery's, or the machine's setting the session uses,
  // unless its bypass list names the host the request is at.
  bool ThroughKnownProxy(WinHttpHandle request);
  bool CurrentHost(WinHttpHandle request, std::u16string* host);
  void WriteRequestBody(WinHttpHandle request);
  Attempt ReadResponse(WinHttpHandle request, bool isGet, bool disableRedirects);
  bool QueryText(WinHttpHandle request, uint32_t infoLevel, std::u16string* text);
  // Returns the Content-Length this response gave, 0 when it gave none.
  uint32_t ExtractHeaderFields();
  void AppendCookies(const std::u16string& headers);
  void SetRangeHeaders(WinHttpHandle request);
  bool ReplaceHeader(WinHttpHandle request, const std::u16string& line);
  // Prepares the sink for this response's body.
  Attempt StartSinkBody(BodyPlan* plan);
  bool ForgetPartialBody();
  Body ReadBody(WinHttpHandle request, const BodyPlan& plan);
  Body ReadChunk(WinHttpHandle request, uint64_t total, uint32_t available, uint32_t* read);
  Body TooLong();
  void ReportProgress(uint64_t bytes, uint64_t of) const;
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
  // The offset the current attempt asked from (0 = the whole body), and
  // whether Range headers are on the request handle.
  uint64_t rangeOffset_ = 0;
  bool rangeHeadersSet_ = false;
  ByteBuffer sinkChunk_;  // bytes on their way to the sink
  // The last attempt's body failed part-way, its rest unread.
  bool bodyBroken_ = false;
  // The request handle's object name and flags, for a fresh handle.
  std::u16string requestPath_;
  uint32_t requestFlags_ = 0;
  // The proxy the recovery set on the request handle, if it set one (an
  // empty proxy: the script said to go direct).
  bool proxyRecovered_ = false;
  uint32_t recoveredAccessType_ = 0;
  std::u16string recoveredProxy_;
  std::u16string recoveredBypass_;
};

}  // namespace vorn

#endif  // HTTP_HTTP_REQUEST_H_
