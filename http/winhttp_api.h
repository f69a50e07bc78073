// The WinHTTP functions the request engine calls, as a table of plain
// function pointers over portable types. The Windows build binds it to the
// real WinHTTP (SystemWinHttpApi, winhttp_api_win.cc); native tests bind a
// scripted fake, so that the attempt and proxy-recovery logic can be driven
// where Wine cannot show it (Wine ignores a proxy set on a request handle).
//
// Every entry keeps the contract of the Windows function it stands for:
// booleans for BOOL, a null handle for failure, byte counts where WinHTTP
// counts bytes, and the thread's last error readable through GetLastError
// right after a failed call.
#ifndef HTTP_WINHTTP_API_H_
#define HTTP_WINHTTP_API_H_

#include <cstddef>
#include <cstdint>
#include <memory>

namespace vorn {

using WinHttpHandle = void*;  // HINTERNET

// The few WinHTTP, Win32 and code-page constants the engine uses, each
// checked against the SDK's own in winhttp_api_win.cc.
namespace winhttp {
constexpr uint32_t kAccessTypeDefaultProxy = 0;
constexpr uint32_t kAccessTypeNoProxy = 1;
constexpr uint32_t kAccessTypeNamedProxy = 3;
constexpr uint32_t kFlagSecure = 0x00800000;
constexpr int kSchemeHttp = 1;
constexpr int kSchemeHttps = 2;
constexpr uint32_t kAddReqFlagCoalesceWithSemicolon = 0x01000000;
constexpr uint32_t kOptionReceiveResponseTimeout = 7;
constexpr uint32_t kOptionUrl = 34;
constexpr uint32_t kOptionProxy = 38;
constexpr uint32_t kOptionAutologonPolicy = 77;
constexpr uint32_t kAutologonSecurityLevelHigh = 2;
constexpr uint32_t kOptionDisableFeature = 63;
constexpr uint32_t kOptionProxyUsername = 0x1002;
constexpr uint32_t kOptionProxyPassword = 0x1003;
constexpr uint32_t kDisableRedirects = 2;
constexpr uint32_t kAddReqFlagAdd = 0x20000000;
constexpr uint32_t kAddReqFlagReplace = 0x80000000;
constexpr uint32_t kQueryStatusCode = 19;
constexpr uint32_t kQueryRawHeadersCrlf = 22;
constexpr uint32_t kAutoProxyAutoDetect = 1;
constexpr uint32_t kAutoProxyConfigUrl = 2;
constexpr uint32_t kAutoDetectTypeDhcp = 1;
constexpr uint32_t kAutoDetectTypeDnsA = 2;
constexpr uint32_t kAuthSchemeNtlm = 0x2;
constexpr uint32_t kAuthSchemeNegotiate = 0x10;
constexpr uint32_t kAuthTargetProxy = 1;
// Windows error codes, as GetLastError and the engine's lastError give them.
constexpr uint32_t kErrorPathNotFound = 3;          // ERROR_PATH_NOT_FOUND
constexpr uint32_t kErrorInvalidHandle = 6;         // ERROR_INVALID_HANDLE
constexpr uint32_t kErrorInvalidData = 13;          // ERROR_INVALID_DATA
constexpr uint32_t kErrorHandleEof = 38;            // ERROR_HANDLE_EOF
constexpr uint32_t kErrorInvalidParameter = 87;     // ERROR_INVALID_PARAMETER
constexpr uint32_t kErrorInsufficientBuffer = 122;  // ERROR_INSUFFICIENT_BUFFER
constexpr uint32_t kErrorFileTooLarge = 223;        // ERROR_FILE_TOO_LARGE
constexpr uint32_t kErrorOperationAborted = 995;    // ERROR_OPERATION_ABORTED
constexpr uint32_t kErrorTimeout = 1460;            // ERROR_TIMEOUT
constexpr uint32_t kErrorWinHttpTimeout = 12002;    // ERROR_WINHTTP_TIMEOUT
constexpr uint32_t kErrorWinHttpUnrecognizedScheme = 12006;
constexpr uint32_t kErrorWinHttpConnectionError = 12030;
constexpr uint32_t kErrorWinHttpHeaderNotFound = 12150;
constexpr uint32_t kCodePageAnsi = 0;      // CP_ACP
constexpr uint32_t kCodePageUtf8 = 65001;  // CP_UTF8
constexpr uint32_t kMbPrecomposed = 1;     // MB_PRECOMPOSED
}  // namespace winhttp

// WINHTTP_CURRENT_USER_IE_PROXY_CONFIG. The strings are allocated by the
// system and released with GlobalFree; any of them may be null.
struct IeProxyConfig {
  bool autoDetect = false;
  char16_t* autoConfigUrl = nullptr;
  char16_t* proxy = nullptr;
  char16_t* proxyBypass = nullptr;
};

// WINHTTP_PROXY_INFO. When WinHttpGetProxyForUrl fills it, the strings are
// the system's and released with GlobalFree.
struct ProxyInfo {
  uint32_t accessType = 0;
  char16_t* proxy = nullptr;
  char16_t* proxyBypass = nullptr;
};

// WINHTTP_AUTOPROXY_OPTIONS (the reserved fields are always zero).
struct AutoProxyOptions {
  uint32_t flags = 0;
  uint32_t autoDetectFlags = 0;
  const char16_t* autoConfigUrl = nullptr;
  bool autoLogonIfChallenged = false;
};

// URL_COMPONENTS as the engine asks for it: the scheme, the host name into
// the caller's buffer, the port, and the path (with the query, since extra
// information is not asked for) into the caller's buffer. Lengths are in
// characters; on success they hold the characters written.
struct UrlComponents {
  int scheme = 0;
  char16_t* hostName = nullptr;
  uint32_t hostNameLength = 0;
  uint16_t port = 0;
  char16_t* urlPath = nullptr;
  uint32_t urlPathLength = 0;
};

struct WinHttpApi {
  WinHttpHandle (*Open)(const char16_t* userAgent,
                        uint32_t accessType,
                        const char16_t* proxyName,
                        const char16_t* proxyBypass,
                        uint32_t flags);
  bool (*SetTimeouts)(WinHttpHandle session,
                      int resolveTimeout,
                      int connectTimeout,
                      int sendTimeout,
                      int receiveTimeout);
  // `buffer` is a ProxyInfo for kOptionProxy, a uint32_t for the numeric
  // options, and characters without a terminator for the user name and
  // password; `length` is in bytes.
  bool (*SetOption)(WinHttpHandle handle, uint32_t option, const void* buffer, uint32_t length);
  bool (*CrackUrl)(const char16_t* url,
                   uint32_t urlLength,
                   uint32_t flags,
                   UrlComponents* components);
  WinHttpHandle (*Connect)(WinHttpHandle session,
                           const char16_t* serverName,
                           uint16_t port,
                           uint32_t reserved);
  // Null version, referrer and accept types select WinHTTP's defaults.
  WinHttpHandle (*OpenRequest)(WinHttpHandle connection,
                               const char16_t* verb,
                               const char16_t* objectName,
                               const char16_t* version,
                               const char16_t* referrer,
                               const char16_t* const* acceptTypes,
                               uint32_t flags);
  bool (*AddRequestHeaders)(WinHttpHandle request,
                            const char16_t* headers,
                            uint32_t headersLength,
                            uint32_t modifiers);
  bool (*SendRequest)(WinHttpHandle request,
                      const char16_t* headers,
                      uint32_t headersLength,
                      const void* optional,
                      uint32_t optionalLength,
                      uint32_t totalLength,
                      uintptr_t context);
  bool (*WriteData)(WinHttpHandle request, const void* buffer, uint32_t length, uint32_t* written);
  bool (*ReceiveResponse)(WinHttpHandle request, void* reserved);
  // WINHTTP_HEADER_NAME_BY_INDEX and no index. `bufferLength` is in bytes:
  // the buffer's size on entry, the bytes written (or needed, after a
  // failure with kErrorInsufficientBuffer) on return.
  bool (*QueryHeaders)(WinHttpHandle request,
                       uint32_t infoLevel,
                       void* buffer,
                       uint32_t* bufferLength);
  bool (*QueryDataAvailable)(WinHttpHandle request, uint32_t* available);
  bool (*ReadData)(WinHttpHandle request, void* buffer, uint32_t toRead, uint32_t* read);
  bool (*CloseHandle)(WinHttpHandle handle);
  bool (*GetIEProxyConfigForCurrentUser)(IeProxyConfig* config);
  bool (*GetProxyForUrl)(WinHttpHandle session,
                         const char16_t* url,
                         const AutoProxyOptions* options,
                         ProxyInfo* info);
  void (*GlobalFree)(void* memory);
  uint32_t (*GetLastError)();
  // MultiByteToWideChar: with a null output and 0 as its size, the number of
  // UTF-16 units needed; else the units written; 0 on failure.
  int (*MultiByteToWideChar)(uint32_t codePage,
                             uint32_t flags,
                             const char* input,
                             int inputLength,
                             char16_t* output,
                             int outputLength);
  // The C runtime's wide-character file open, write and close (fopen-like).
  void* (*OpenFile)(const char16_t* path, const char16_t* mode);
  size_t (*WriteFile)(const void* data, size_t size, void* file);
  int (*CloseFile)(void* file);
  // GetTickCount64: milliseconds since an arbitrary start, never falling.
  uint64_t (*TickCount)();
  // WinHttpQueryAuthSchemes and WinHttpSetCredentials (null user name and
  // password: the logged-on user's own credentials).
  bool (*QueryAuthSchemes)(WinHttpHandle request,
                           uint32_t* supported,
                           uint32_t* first,
                           uint32_t* target);
  bool (*SetCredentials)(WinHttpHandle request,
                         uint32_t target,
                         uint32_t scheme,
                         const char16_t* userName,
                         const char16_t* password);
  // WinHttpGetDefaultProxyConfiguration: the machine's WinHTTP proxy
  // setting, which a session opened with the default proxy uses. The
  // strings are the system's, released with GlobalFree.
  bool (*GetDefaultProxyConfiguration)(ProxyInfo* info);
  // WinHttpQueryOption for a text option (kOptionUrl: the URL the request
  // is at, after the redirects it followed). `length` is in characters:
  // the buffer's size on entry, the characters written (without the
  // terminator) on return, or needed after kErrorInsufficientBuffer.
  bool (*QueryTextOption)(WinHttpHandle handle,
                          uint32_t option,
                          char16_t* buffer,
                          uint32_t* length);
};

// Owners bound to the table that handed the resource out, so that a
// handle opened through the fake is closed through the fake.

// Closes a WinHTTP handle with the table's CloseHandle.
struct WinHttpHandleCloser {
  const WinHttpApi* api = nullptr;
  void operator()(WinHttpHandle handle) const { api->CloseHandle(handle); }
};
using ScopedWinHttpHandle = std::unique_ptr<void, WinHttpHandleCloser>;

inline ScopedWinHttpHandle OwnWinHttpHandle(const WinHttpApi& api, WinHttpHandle handle) {
  return ScopedWinHttpHandle(handle, WinHttpHandleCloser{&api});
}

// Releases memory the system allocated (proxy strings) with the table's
// GlobalFree.
struct GlobalMemoryFreer {
  const WinHttpApi* api = nullptr;
  void operator()(void* memory) const { api->GlobalFree(memory); }
};
template <typename T>
using ScopedGlobalMemory = std::unique_ptr<T, GlobalMemoryFreer>;

template <typename T>
ScopedGlobalMemory<T> OwnGlobalMemory(const WinHttpApi& api, T* memory) {
  return ScopedGlobalMemory<T>(memory, GlobalMemoryFreer{&api});
}

// A file the table's OpenFile opened: closed on destruction, or by Close,
// which says whether the close succeeded (and with it the buffered writes).
class ScopedApiFile {
 public:
  ScopedApiFile(const WinHttpApi& api, void* file) : api_(&api), file_(file) {}
  ~ScopedApiFile() { Close(); }
  ScopedApiFile(const ScopedApiFile&) = delete;
  ScopedApiFile& operator=(const ScopedApiFile&) = delete;

  void* get() const { return file_; }
  explicit operator bool() const { return file_ != nullptr; }
  // False when the close failed or nothing was open.
  bool Close() {
    if (file_ == nullptr)
      return false;
    void* file = file_;
    file_ = nullptr;
    return api_->CloseFile(file) == 0;
  }

 private:
  const WinHttpApi* api_;
  void* file_;
};

#ifdef _WIN32
// The table bound to the system's WinHTTP, kernel32 and C runtime.
const WinHttpApi& SystemWinHttpApi();
#endif

}  // namespace vorn

#endif  // HTTP_WINHTTP_API_H_
