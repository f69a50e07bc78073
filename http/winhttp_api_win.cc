// The request engine's function table bound to the system's WinHTTP,
// kernel32 and C runtime. Each entry only translates the portable types;
// none of them adds behaviour.
#include <windows.h>
// winhttp.h must not meet wininet.h in one translation unit: both define
// INTERNET_SCHEME and friends.
#include <winhttp.h>

#include <cstdio>

#include "http/winhttp_api.h"
#include "support/text_win.h"

namespace vorn {

// The portable mirrors of the SDK's constants (winhttp_api.h) are the SDK's.
static_assert(winhttp::kAccessTypeDefaultProxy == WINHTTP_ACCESS_TYPE_DEFAULT_PROXY);
static_assert(winhttp::kAccessTypeNamedProxy == WINHTTP_ACCESS_TYPE_NAMED_PROXY);
static_assert(winhttp::kAccessTypeNoProxy == WINHTTP_ACCESS_TYPE_NO_PROXY);
static_assert(winhttp::kOptionUrl == WINHTTP_OPTION_URL);
static_assert(winhttp::kOptionAutologonPolicy == WINHTTP_OPTION_AUTOLOGON_POLICY);
static_assert(winhttp::kAutologonSecurityLevelHigh == WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH);
static_assert(winhttp::kFlagSecure == WINHTTP_FLAG_SECURE);
static_assert(winhttp::kSchemeHttp == INTERNET_SCHEME_HTTP);
static_assert(winhttp::kSchemeHttps == INTERNET_SCHEME_HTTPS);
static_assert(winhttp::kAddReqFlagCoalesceWithSemicolon ==
              WINHTTP_ADDREQ_FLAG_COALESCE_WITH_SEMICOLON);
static_assert(winhttp::kOptionReceiveResponseTimeout == WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT);
static_assert(winhttp::kOptionProxy == WINHTTP_OPTION_PROXY);
static_assert(winhttp::kAutoDetectTypeDnsA == WINHTTP_AUTO_DETECT_TYPE_DNS_A);
static_assert(winhttp::kAuthSchemeNtlm == WINHTTP_AUTH_SCHEME_NTLM);
static_assert(winhttp::kAuthSchemeNegotiate == WINHTTP_AUTH_SCHEME_NEGOTIATE);
static_assert(winhttp::kAuthTargetProxy == WINHTTP_AUTH_TARGET_PROXY);
static_assert(winhttp::kOptionDisableFeature == WINHTTP_OPTION_DISABLE_FEATURE);
static_assert(winhttp::kOptionProxyUsername == WINHTTP_OPTION_PROXY_USERNAME);
static_assert(winhttp::kOptionProxyPassword == WINHTTP_OPTION_PROXY_PASSWORD);
static_assert(winhttp::kDisableRedirects == WINHTTP_DISABLE_REDIRECTS);
static_assert(winhttp::kAddReqFlagAdd == WINHTTP_ADDREQ_FLAG_ADD);
static_assert(winhttp::kAddReqFlagReplace == WINHTTP_ADDREQ_FLAG_REPLACE);
static_assert(winhttp::kQueryStatusCode == WINHTTP_QUERY_STATUS_CODE);
static_assert(winhttp::kQueryRawHeadersCrlf == WINHTTP_QUERY_RAW_HEADERS_CRLF);
static_assert(winhttp::kAutoProxyAutoDetect == WINHTTP_AUTOPROXY_AUTO_DETECT);
static_assert(winhttp::kAutoProxyConfigUrl == WINHTTP_AUTOPROXY_CONFIG_URL);
static_assert(winhttp::kAutoDetectTypeDhcp == WINHTTP_AUTO_DETECT_TYPE_DHCP);
static_assert(winhttp::kErrorPathNotFound == ERROR_PATH_NOT_FOUND);
static_assert(winhttp::kErrorInvalidHandle == ERROR_INVALID_HANDLE);
static_assert(winhttp::kErrorInvalidData == ERROR_INVALID_DATA);
static_assert(winhttp::kErrorHandleEof == ERROR_HANDLE_EOF);
static_assert(winhttp::kErrorInvalidParameter == ERROR_INVALID_PARAMETER);
static_assert(winhttp::kErrorInsufficientBuffer == ERROR_INSUFFICIENT_BUFFER);
static_assert(winhttp::kErrorFileTooLarge == ERROR_FILE_TOO_LARGE);
static_assert(winhttp::kErrorOperationAborted == ERROR_OPERATION_ABORTED);
static_assert(winhttp::kErrorTimeout == ERROR_TIMEOUT);
static_assert(winhttp::kErrorWinHttpTimeout == ERROR_WINHTTP_TIMEOUT);
static_assert(winhttp::kErrorWinHttpUnrecognizedScheme == ERROR_WINHTTP_UNRECOGNIZED_SCHEME);
static_assert(winhttp::kErrorWinHttpConnectionError == ERROR_WINHTTP_CONNECTION_ERROR);
static_assert(winhttp::kErrorWinHttpHeaderNotFound == ERROR_WINHTTP_HEADER_NOT_FOUND);
static_assert(winhttp::kCodePageAnsi == CP_ACP);
static_assert(winhttp::kCodePageUtf8 == CP_UTF8);
static_assert(winhttp::kMbPrecomposed == MB_PRECOMPOSED);

namespace {

// Returns null on failure, with the reason in LastError. A null proxy name or bypass becomes the
// SDK's "none" constant.
WinHttpHandle Open(const char16_t* userAgent,
                   uint32_t accessType,
                   const char16_t* proxyName,
                   const char16_t* proxyBypass,
                   uint32_t flags) {
  return ::WinHttpOpen(AsWide(userAgent), accessType,
                       proxyName ? AsWide(proxyName) : WINHTTP_NO_PROXY_NAME,
                       proxyBypass ? AsWide(proxyBypass) : WINHTTP_NO_PROXY_BYPASS, flags);
}

// The four limits are milliseconds and share one type, so arguments in the wrong order would still
// compile.
bool SetTimeouts(WinHttpHandle session,
                 int resolveTimeout,
                 int connectTimeout,
                 int sendTimeout,
                 int receiveTimeout) {
  return ::WinHttpSetTimeouts(session, resolveTimeout, connectTimeout, sendTimeout,
                              receiveTimeout) != FALSE;
}

// The buffer's type depends on the option: a ProxyInfo for the proxy option, otherwise whatever
// WinHTTP itself expects, with its length in bytes.
bool SetOption(WinHttpHandle handle, uint32_t option, const void* buffer, uint32_t length) {
  // ProxyInfo is the portable struct, so it is rebuilt as the SDK's. The caller's length is
  // ignored here, because the size that counts is that of the native struct.
  if (option == WINHTTP_OPTION_PROXY) {
    const ProxyInfo* portable = static_cast<const ProxyInfo*>(buffer);
    WINHTTP_PROXY_INFO info = {};
    info.dwAccessType = portable->accessType;
    info.lpszProxy = AsWide(portable->proxy);
    info.lpszProxyBypass = AsWide(portable->proxyBypass);
    return ::WinHttpSetOption(handle, option, &info, sizeof info) != FALSE;
  }
  return ::WinHttpSetOption(handle, option, const_cast<void*>(buffer), length) != FALSE;
}

bool CrackUrl(const char16_t* url, uint32_t urlLength, uint32_t flags, UrlComponents* components) {
  URL_COMPONENTS parts = {};
  parts.dwStructSize = sizeof parts;
  // A null scheme pointer with a non-zero length asks WinHTTP to locate the scheme inside the URL
  // instead of copying it out. The parts left at zero, such as user name and password, are not
  // requested.
  parts.dwSchemeLength = static_cast<DWORD>(-1);
  parts.lpszHostName = AsWide(components->hostName);
  parts.dwHostNameLength = components->hostNameLength;
  parts.lpszUrlPath = AsWide(components->urlPath);
  parts.dwUrlPathLength = components->urlPathLength;
  if (!::WinHttpCrackUrl(AsWide(url), urlLength, flags, &parts))
    return false;
  // Reached only on success; after a failure the scheme, port and length fields still hold what
  // the caller put there.
  components->scheme = parts.nScheme;
  components->hostNameLength = parts.dwHostNameLength;
  components->port = parts.nPort;
  components->urlPathLength = parts.dwUrlPathLength;
  return true;
}

// Makes a handle for the host and port without contacting the server; network failures surface
// later, from the send onwards.
WinHttpHandle Connect(WinHttpHandle session,
                      const char16_t* serverName,
                      uint16_t port,
                      uint32_t reserved) {
  return ::WinHttpConnect(session, AsWide(serverName), port, reserved);
}

WinHttpHandle OpenRequest(WinHttpHandle connection,
                          const char16_t* verb,
                          const char16_t* objectName,
                          const char16_t* version,
                          const char16_t* referrer,
                          const char16_t* const* acceptTypes,
                          uint32_t flags) {
  // The accept list can be reinterpreted in place because char16_t and wchar_t are both 16 bits on
  // Windows. It must end with a null pointer, as WinHTTP gets no count.
  return ::WinHttpOpenRequest(
      connection, AsWide(verb), AsWide(objectName), AsWide(version),
      referrer ? AsWide(referrer) : WINHTTP_NO_REFERER,
      acceptTypes ? const_cast<LPCWSTR*>(reinterpret_cast<const LPCWSTR*>(acceptTypes))
                  : WINHTTP_DEFAULT_ACCEPT_TYPES,
      flags);
}

// The length counts characters, not bytes; 0xFFFFFFFF, the DWORD form of -1, means the text is
// null-terminated.
bool AddRequestHeaders(WinHttpHandle request,
                       const char16_t* headers,
                       uint32_t headersLength,
                       uint32_t modifiers) {
  return ::WinHttpAddRequestHeaders(request, AsWide(headers), headersLength, modifiers) != FALSE;
}

// totalLength covers the whole body, optionalLength only the part passed here. With 0 and 5000,
// WriteData must supply all 5000 bytes before ReceiveResponse is called.
bool SendRequest(WinHttpHandle request,
                 const char16_t* headers,
                 uint32_t headersLength,
                 const void* optional,
                 uint32_t optionalLength,
                 uint32_t totalLength,
                 uintptr_t context) {
  return ::WinHttpSendRequest(request, headers ? AsWide(headers) : WINHTTP_NO_ADDITIONAL_HEADERS,
                              headersLength, const_cast<void*>(optional), optionalLength,
                              totalLength, context) != FALSE;
}

bool WriteData(WinHttpHandle request, const void* buffer, uint32_t length, uint32_t* written) {
  // DWORD is unsigned long and uint32_t is not, so the pointer cannot be passed straight through;
  // the count goes through a local. It is stored on failure too.
  DWORD count = 0;
  BOOL ok = ::WinHttpWriteData(request, buffer, length, &count);
  *written = count;
  return ok != FALSE;
}

// Must succeed before QueryHeaders or QueryDataAvailable can be used on the request.
bool ReceiveResponse(WinHttpHandle request, void* reserved) {
  return ::WinHttpReceiveResponse(request, reserved) != FALSE;
}

// The length is in bytes and is written back on failure as well, which makes the size query work:
// a null buffer fails with ERROR_INSUFFICIENT_BUFFER and yields the size needed. For status "200"
// that is 8 bytes with the terminator; the successful second call reports 6, without it.
bool QueryHeaders(WinHttpHandle request, uint32_t infoLevel, void* buffer, uint32_t* bufferLength) {
  DWORD length = *bufferLength;
  BOOL ok = ::WinHttpQueryHeaders(request, infoLevel, WINHTTP_HEADER_NAME_BY_INDEX,
                                  buffer ? buffer : WINHTTP_NO_OUTPUT_BUFFER, &length,
                                  WINHTTP_NO_HEADER_INDEX);
  *bufferLength = length;
  return ok != FALSE;
}

// Success with a count of 0 means the body has ended; it is not an error.
bool QueryDataAvailable(WinHttpHandle request, uint32_t* available) {
  DWORD count = 0;
  BOOL ok = ::WinHttpQueryDataAvailable(request, &count);
  *available = count;
  return ok != FALSE;
}

// May return fewer bytes than asked for, so callers must go by the count in read.
bool ReadData(WinHttpHandle request, void* buffer, uint32_t toRead, uint32_t* read) {
  DWORD count = 0;
  BOOL ok = ::WinHttpReadData(request, buffer, toRead, &count);
  *read = count;
  return ok != FALSE;
}

// Inside this namespace the name hides kernel32's CloseHandle, which does not accept WinHTTP
// handles.
bool CloseHandle(WinHttpHandle handle) {
  return ::WinHttpCloseHandle(handle) != FALSE;
}

// On success the caller owns the strings, which WinHTTP allocated, and must release each through
// FreeGlobal. Any of them may be null when that setting is absent.
bool GetIEProxyConfigForCurrentUser(IeProxyConfig* config) {
  WINHTTP_CURRENT_USER_IE_PROXY_CONFIG ie = {};
  if (!::WinHttpGetIEProxyConfigForCurrentUser(&ie))
    return false;
  config->autoDetect = ie.fAutoDetect != FALSE;
  config->autoConfigUrl = const_cast<char16_t*>(AsUtf16(ie.lpszAutoConfigUrl));
  config->proxy = const_cast<char16_t*>(AsUtf16(ie.lpszProxy));
  config->proxyBypass = const_cast<char16_t*>(AsUtf16(ie.lpszProxyBypass));
  return true;
}

// The proxy strings in info pass to the caller, to be released through FreeGlobal; on failure info
// is left untouched.
bool GetProxyForUrl(WinHttpHandle session,
                    const char16_t* url,
                    const AutoProxyOptions* options,
                    ProxyInfo* info) {
  WINHTTP_AUTOPROXY_OPTIONS native = {};
  native.dwFlags = options->flags;
  native.dwAutoDetectFlags = options->autoDetectFlags;
  native.lpszAutoConfigUrl = AsWide(options->autoConfigUrl);
  native.fAutoLogonIfChallenged = options->autoLogonIfChallenged ? TRUE : FALSE;
  WINHTTP_PROXY_INFO result = {};
  if (!::WinHttpGetProxyForUrl(session, AsWide(url), &native, &result))
    return false;
  info->accessType = result.dwAccessType;
  info->proxy = const_cast<char16_t*>(AsUtf16(result.lpszProxy));
  info->proxyBypass = const_cast<char16_t*>(AsUtf16(result.lpszProxyBypass));
  return true;
}

// Accepts null so that a caller can pass every string field without checking which were set.
void FreeGlobal(void* memory) {
  if (memory != nullptr)
    ::GlobalFree(memory);
}

// The code belongs to the calling thread and later system calls may overwrite it, so read it
// directly after the failed call.
uint32_t LastError() {
  return ::GetLastError();
}

// An outputLength of 0 only measures: the UTF-8 bytes C3 A9 with inputLength 2 give 1. No
// terminator is added unless the input length includes one. A result of 0 means failure, for
// example when MB_PRECOMPOSED is combined with CP_UTF8.
int ToWide(uint32_t codePage,
           uint32_t flags,
           const char* input,
           int inputLength,
           char16_t* output,
           int outputLength) {
  return ::MultiByteToWideChar(codePage, flags, input, inputLength, AsWide(output), outputLength);
}

// The result is a C runtime FILE, null on failure, and belongs only with WriteFile and CloseFile
// below.
void* OpenFile(const char16_t* path, const char16_t* mode) {
  return ::_wfopen(AsWide(path), AsWide(mode));
}

size_t WriteFile(const void* data, size_t size, void* file) {
  // An element size of 1 makes the result a byte count, so a short write shows as, say, 400 out of
  // 1000.
  return std::fwrite(data, 1, size, static_cast<FILE*>(file));
}

// Closing flushes buffered data, so a full disk may show up only here as a non-zero result, after
// every WriteFile succeeded.
int CloseFile(void* file) {
  return std::fclose(static_cast<FILE*>(file));
}

// Milliseconds since system start; the 64-bit count does not wrap after 49.7 days as the 32-bit
// one does.
uint64_t TickCount() {
  return ::GetTickCount64();
}

bool QueryAuthSchemes(WinHttpHandle request, uint32_t* supported, uint32_t* first,
                      uint32_t* target) {
  DWORD supportedSchemes = 0, firstScheme = 0, authTarget = 0;
  if (!::WinHttpQueryAuthSchemes(request, &supportedSchemes, &firstScheme, &authTarget))
    return false;
  *supported = supportedSchemes;
  *first = firstScheme;
  *target = authTarget;
  return true;
}

bool SetCredentials(WinHttpHandle request, uint32_t target, uint32_t scheme,
                    const char16_t* userName, const char16_t* password) {
  return ::WinHttpSetCredentials(request, target, scheme, userName ? AsWide(userName) : nullptr,
                                 password ? AsWide(password) : nullptr, nullptr) != FALSE;
}

bool GetDefaultProxyConfiguration(ProxyInfo* info) {
  WINHTTP_PROXY_INFO result = {};
  if (!::WinHttpGetDefaultProxyConfiguration(&result))
    return false;
  info->accessType = result.dwAccessType;
  info->proxy = const_cast<char16_t*>(AsUtf16(result.lpszProxy));
  info->proxyBypass = const_cast<char16_t*>(AsUtf16(result.lpszProxyBypass));
  return true;
}

bool QueryTextOption(WinHttpHandle handle, uint32_t option, char16_t* buffer, uint32_t* length) {
  DWORD bytes = static_cast<DWORD>(*length * sizeof(wchar_t));
  BOOL ok = ::WinHttpQueryOption(handle, option, AsWide(buffer), &bytes);
  *length = static_cast<uint32_t>(bytes / sizeof(wchar_t));
  return ok != FALSE;
}

const WinHttpApi kSystemApi = {
    Open,           SetTimeouts,        SetOption,   CrackUrl,    Connect,
    OpenRequest,    AddRequestHeaders,  SendRequest, WriteData,   ReceiveResponse,
    QueryHeaders,   QueryDataAvailable, ReadData,    CloseHandle, GetIEProxyConfigForCurrentUser,
    GetProxyForUrl, FreeGlobal,         LastError,   ToWide,      OpenFile,
    WriteFile,      CloseFile,          TickCount,   QueryAuthSchemes, SetCredentials,
    GetDefaultProxyConfiguration, QueryTextOption,
};

}  // namespace

// The table has static storage, so the reference stays valid as long as the program runs.
const WinHttpApi& SystemWinHttpApi() {
  return kSystemApi;
}

}  // namespace vorn
