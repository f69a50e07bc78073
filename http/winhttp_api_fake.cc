/*
 * Answers the calls of the WinHTTP table from a script and records what the caller passed, so a
 * test can steer the request engine without a network. The table's functions are free functions
 * that reach the one live FakeWinHttp through `current`, so an instance must exist before a table
 * function that uses it is called and must outlive the handles it gave out. Many functions record
 * first and then fail if the script holds an error for them. Successful ReceiveResponse calls
 * choose the scripted response, and QueryDataAvailable and ReadData walk its chunks through the
 * shared chunkIndex and chunkOffset.
 */
#include "http/winhttp_api_fake.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/text.h"

namespace vorn {

namespace {

// The table holds plain function pointers with no context argument, so its functions find their
// state here. The constructor sets it and the destructor clears it, so two instances must not
// overlap: the end of the second would leave null while the first still lives. It is shared by all
// threads, unlike lastError.
FakeWinHttp* current = nullptr;

// The calls on a request handle fail as the system's do once it is closed:
// true, with the error set, when `handle` is not an open request.
bool NotAnOpenRequest(FakeWinHttp& f, WinHttpHandle handle) {
  if (f.IsOpenRequest(handle))
    return false;
  f.Fail(winhttp::kErrorInvalidHandle);
  return true;
}

// Null becomes an empty string, so a record cannot tell an argument left out from an empty one.
std::u16string Text(const char16_t* text) {
  return text ? std::u16string(text) : u"";
}

WinHttpHandle Open(const char16_t* userAgent,
                   uint32_t accessType,
                   const char16_t*,
                   const char16_t*,
                   uint32_t) {
  FakeWinHttp& f = CurrentFakeWinHttp();
  // A scripted error returns before anything is recorded, so sessionsOpened counts successful
  // opens.
  if (f.openError) {
    f.Fail(f.openError);
    return nullptr;
  }
  f.userAgent = Text(userAgent);
  f.sessionAccessType = accessType;
  ++f.sessionsOpened;
  return f.NewHandle("session");
}

// Keeps the values of the latest call; setTimeoutsCalls shows whether there were more. The handle
// is not checked.
bool SetTimeouts(WinHttpHandle, int resolve, int connect, int send, int receive) {
  FakeWinHttp& f = CurrentFakeWinHttp();
  f.timeouts = {resolve, connect, send, receive};
  ++f.setTimeoutsCalls;
  return true;
}

bool SetOption(WinHttpHandle handle, uint32_t option, const void* buffer, uint32_t length) {
  FakeWinHttp& f = CurrentFakeWinHttp();
  // The record is stored before the failure checks below, so a test also sees options whose
  // setting failed. How the buffer is read depends on the option, and kOptionProxy must come with
  // a ProxyInfo.
  FakeOption record;
  record.handleKind = f.KindOf(handle);
  record.option = option;
  record.length = length;
  if (option == winhttp::kOptionProxy) {
    const ProxyInfo* info = static_cast<const ProxyInfo*>(buffer);
    record.accessType = info->accessType;
    record.text = Text(info->proxy);
    record.bypass = Text(info->proxyBypass);
  } else if (option == winhttp::kOptionProxyUsername || option == winhttp::kOptionProxyPassword) {
    // The length is in bytes and the text has no terminator: 10 bytes give 5 characters.
    record.text.assign(static_cast<const char16_t*>(buffer), length / 2);
  } else if (length == sizeof(uint32_t)) {
    // Other options count as numbers when they are four bytes long; with a different length just
    // the option and the length are recorded.
    std::memcpy(&record.number, buffer, sizeof(uint32_t));
  }
  f.options.push_back(record);
  if (record.handleKind == "unknown")
    return f.Fail(winhttp::kErrorInvalidHandle);
  // The scripted error hits request handles alone, so the same option set on a session still
  // succeeds.
  if (record.handleKind == "request" && f.setOptionError)
    return f.Fail(f.setOptionError);
  if (option == winhttp::kOptionProxy && record.handleKind == "request") {
    // SendRequest copies this into its record, which shows through which proxy each attempt went.
    // A proxy set on the session does not change it.
    f.requestProxy = record.text;
  }
  return true;
}

bool CrackUrl(const char16_t* url, uint32_t urlLength, uint32_t, UrlComponents* components) {
  FakeWinHttp& f = CurrentFakeWinHttp();
  std::u16string text(url, urlLength);
  // Kept even when the split fails below; QueryTextOption gives this URL back when no redirect is
  // scripted.
  f.requestUrl = text;
  int scheme = 0;
  uint16_t port = 0;
  size_t rest = 0;
  if (text.rfind(u"https://", 0) == 0) {
    scheme = winhttp::kSchemeHttps, port = 443, rest = 8;
  } else if (text.rfind(u"http://", 0) == 0) {
    scheme = winhttp::kSchemeHttp, port = 80, rest = 7;
  } else {
    return f.Fail(winhttp::kErrorWinHttpUnrecognizedScheme);
  }
  // With no slash after the host, find gives npos, min turns that into the end of the text, and
  // the path becomes "/".
  size_t pathStart = std::min(text.find(u'/', rest), text.size());
  std::u16string host = text.substr(rest, pathStart - rest);
  std::u16string path = pathStart < text.size() ? text.substr(pathStart) : u"/";
  size_t colon = host.find(u':');
  if (colon != std::u16string::npos) {
    port = static_cast<uint16_t>(std::atoi(EncodeUtf8(host.substr(colon + 1)).c_str()));
    host.resize(colon);
  }
  // On entry the lengths are buffer sizes with room for the terminator, so host "a.b" needs 4; on
  // success they are set to the characters without it, here 3. On failure `components` stays
  // untouched.
  if (host.size() + 1 > components->hostNameLength || path.size() + 1 > components->urlPathLength) {
    return f.Fail(winhttp::kErrorInsufficientBuffer);
  }
  std::copy(host.begin(), host.end(), components->hostName);
  components->hostName[host.size()] = 0;
  std::copy(path.begin(), path.end(), components->urlPath);
  components->urlPath[path.size()] = 0;
  components->hostNameLength = static_cast<uint32_t>(host.size());
  components->urlPathLength = static_cast<uint32_t>(path.size());
  components->scheme = scheme;
  components->port = port;
  return true;
}

WinHttpHandle Connect(WinHttpHandle, const char16_t* serverName, uint16_t port, uint32_t) {
  FakeWinHttp& f = CurrentFakeWinHttp();
  if (f.connectError) {
    f.Fail(f.connectError);
    return nullptr;
  }
  f.connectedHost = Text(serverName);
  f.connectedPort = port;
  return f.NewHandle("connection");
}

WinHttpHandle OpenRequest(WinHttpHandle,
                          const char16_t* verb,
                          const char16_t* objectName,
                          const char16_t*,
                          const char16_t*,
                          const char16_t* const*,
                          uint32_t flags) {
  FakeWinHttp& f = CurrentFakeWinHttp();
  if (f.openRequestError) {
    f.Fail(f.openRequestError);
    return nullptr;
  }
  f.requestVerb = Text(verb);
  f.requestPath = Text(objectName);
  f.requestFlags = flags;
  // Proxy and headers are kept once per fake, not per handle. Clearing them keeps a new request
  // from inheriting those of the one before, but it also means they describe the request opened
  // last.
  f.requestProxy.clear();
  f.requestHeaders.clear();
  return f.NewHandle("request");
}

bool AddRequestHeaders(WinHttpHandle request,
                       const char16_t* headers,
                       uint32_t length,
                       uint32_t modifiers) {
  FakeWinHttp& f = CurrentFakeWinHttp();
  if (NotAnOpenRequest(f, request))
    return false;
  // The raw call is recorded before a scripted error, so refused headers can be checked too.
  f.headersAdded.push_back({std::u16string(headers, length), modifiers});
  if (f.addHeadersError)
    return f.Fail(f.addHeadersError);
  // The lines' effect on the request, as the system keeps them: a replace
  // takes the place of the line of that name, and with an empty value (and
  // without the add flag) removes it; other lines are merged in.
  std::u16string text(headers, length);
  size_t start = 0;
  while (start < text.size()) {
    // The last line may lack its CRLF: `end` is then the text's size, and `start` moves past it
    // and ends the loop.
    size_t end = std::min(text.find(u"\r\n", start), text.size());
    std::u16string line = text.substr(start, end - start);
    start = end + 2;
    size_t colon = line.find(u':');
    if (colon == std::u16string::npos)
      continue;
    std::u16string name = line.substr(0, colon);
    std::u16string value = line.substr(colon + 1);
    // For a value of nothing but spaces, find_first_not_of gives npos and min makes the erase take
    // the whole value, so it counts as empty below.
    value.erase(0, std::min(value.find_first_not_of(u' '), value.size()));
    bool present = f.requestHeaders.count(name) != 0;
    if (modifiers & winhttp::kAddReqFlagReplace) {
      // Lines handled earlier in the same call keep their effect when a later one fails here.
      if (!present && !(modifiers & winhttp::kAddReqFlagAdd))
        return f.Fail(winhttp::kErrorWinHttpHeaderNotFound);
      if (value.empty()) {
        f.requestHeaders.erase(name);
        continue;
      }
      f.requestHeaders[name] = value;
    } else {
      // operator[] creates a missing entry, so `present` has to be taken before this. "a=1"
      // followed by "b=2" gives "a=1; b=2", while a first value is stored without a separator.
      std::u16string& kept = f.requestHeaders[name];
      kept = present ? kept + u"; " + value : value;
    }
  }
  return true;
}

bool SendRequest(WinHttpHandle request,
                 const char16_t*,
                 uint32_t,
                 const void*,
                 uint32_t,
                 uint32_t totalLength,
                 uintptr_t) {
  FakeWinHttp& f = CurrentFakeWinHttp();
  if (NotAnOpenRequest(f, request))
    return false;
  // Recorded before the rule runs, so a sendRule that looks at `sends` finds the current attempt
  // as the last entry. The headers are copied, and later changes do not alter the record.
  f.sends.push_back({f.requestProxy, totalLength, request, f.requestHeaders});
  // The rule returns the error to fail with, or 0 for success; without a rule the send succeeds.
  uint32_t error = f.sendRule ? f.sendRule(f) : 0;
  return error ? f.Fail(error) : true;
}

bool WriteData(WinHttpHandle request, const void*, uint32_t length, uint32_t* written) {
  FakeWinHttp& f = CurrentFakeWinHttp();
  if (NotAnOpenRequest(f, request))
    return false;
  // Pairs the length with the total announced by the latest send, or 0 before any send, so a test
  // can compare the two. Failed writes are recorded as well.
  f.writes.push_back({length, f.sends.empty() ? 0 : f.sends.back().totalLength});
  if (f.writeDataError)
    return f.Fail(f.writeDataError);
  *written = length;
  return true;
}

bool ReceiveResponse(WinHttpHandle request, void*) {
  FakeWinHttp& f = CurrentFakeWinHttp();
  if (NotAnOpenRequest(f, request))
    return false;
  // Each call uses up one entry, and 0 stands for success: an error followed by 0 fails the first
  // call and lets the second through. A failed call does not raise `receives`, so it uses up no
  // response.
  if (!f.receiveErrors.empty()) {
    uint32_t error = f.receiveErrors.front();
    f.receiveErrors.pop_front();
    if (error)
      return f.Fail(error);
  }
  ++f.receives;
  // `receives` now selects the response, so the walk through its chunks starts anew, with its
  // one-time read failure and its delays armed again.
  f.chunkIndex = 0;
  f.chunkOffset = 0;
  f.readFailed = false;
  f.delayedChunks = 0;
  return true;
}

bool QueryHeaders(WinHttpHandle request, uint32_t infoLevel, void* buffer, uint32_t* bufferLength) {
  FakeWinHttp& f = CurrentFakeWinHttp();
  if (NotAnOpenRequest(f, request))
    return false;
  FakeResponse* response = f.Current();
  const std::u16string* text = nullptr;
  if (response && infoLevel == winhttp::kQueryRawHeadersCrlf && response->hasHeaders) {
    text = &response->rawHeaders;
  } else if (response && infoLevel == winhttp::kQueryStatusCode && response->hasStatus) {
    text = &response->status;
  }
  if (text == nullptr)
    return f.Fail(winhttp::kErrorWinHttpHeaderNotFound);
  // Sizes are in bytes. The status "200" needs (3 + 1) * 2 = 8 with its terminator, while success
  // reports 6, without it.
  uint32_t needed = static_cast<uint32_t>((text->size() + 1) * 2);
  // A null buffer is the usual first call to learn the size, and fails the same way as a buffer
  // that is too small.
  if (buffer == nullptr || *bufferLength < needed) {
    *bufferLength = needed;
    return f.Fail(winhttp::kErrorInsufficientBuffer);
  }
  std::memcpy(buffer, text->c_str(), needed);
  *bufferLength = needed - 2;
  return true;
}

bool QueryDataAvailable(WinHttpHandle request, uint32_t* available) {
  FakeWinHttp& f = CurrentFakeWinHttp();
  // Runs before the handle check, so a hook that closes the request makes this very call fail, as
  // when a request is cancelled while it waits.
  if (f.onQueryDataAvailable)
    f.onQueryDataAvailable(f.chunkIndex);
  if (NotAnOpenRequest(f, request))
    return false;
  FakeResponse* response = f.Current();
  if (response == nullptr)
    return f.Fail(winhttp::kErrorInvalidHandle);
  // delayedChunks counts the chunks whose delay has passed, so asking twice about one chunk moves
  // the clock once. The delay comes before the scripted failure, so a query can take its time and
  // then time out.
  if (f.chunkIndex < response->chunks.size() && f.delayedChunks <= f.chunkIndex) {
    f.nowMs += response->chunks[f.chunkIndex].delayMs;
    f.delayedChunks = f.chunkIndex + 1;
  }
  // An index equal to the number of chunks fails the query that would have reported the end of the
  // body.
  if (static_cast<int>(f.chunkIndex) == response->failQueryAtChunk) {
    return f.Fail(winhttp::kErrorWinHttpTimeout);
  }
  // Success with zero bytes available marks the end of the body.
  if (f.chunkIndex >= response->chunks.size()) {
    *available = 0;
    return true;
  }
  // A claimed size replaces the true remainder, so a test can announce more or fewer bytes than
  // ReadData will deliver.
  const FakeChunk& chunk = response->chunks[f.chunkIndex];
  *available = chunk.claimedSize ? chunk.claimedSize
                                 : static_cast<uint32_t>(chunk.data.size() - f.chunkOffset);
  return true;
}

bool ReadData(WinHttpHandle request, void* buffer, uint32_t toRead, uint32_t* read) {
  FakeWinHttp& f = CurrentFakeWinHttp();
  // Noted before the checks, so the sizes of failed reads appear too.
  f.readRequests.push_back(toRead);
  FakeResponse* response = f.Current();
  *read = 0;
  if (NotAnOpenRequest(f, request))
    return false;
  if (response == nullptr)
    return f.Fail(winhttp::kErrorInvalidHandle);
  if (f.chunkIndex >= response->chunks.size())
    return true;
  // Fails once per received response. Neither index nor offset moves, so a second read gets the
  // chunk's data as if nothing had happened.
  if (static_cast<int>(f.chunkIndex) == response->failReadAtChunk && !f.readFailed) {
    f.readFailed = true;
    // A failing read may leave bytes behind in the caller's buffer.
    std::memset(buffer, 'X', std::min<uint32_t>(toRead, 4));
    return f.Fail(winhttp::kErrorWinHttpConnectionError);
  }
  const std::string& data = response->chunks[f.chunkIndex].data;
  // A read does not cross a chunk's end: from a chunk of 5 bytes, reads of 3 return 3 and then 2,
  // and the next read starts on the following chunk.
  size_t count = std::min<size_t>(toRead, data.size() - f.chunkOffset);
  std::memcpy(buffer, data.data() + f.chunkOffset, count);
  f.chunkOffset += count;
  if (f.chunkOffset >= data.size()) {
    ++f.chunkIndex;
    f.chunkOffset = 0;
  }
  *read = static_cast<uint32_t>(count);
  return true;
}

bool CloseHandle(WinHttpHandle handle) {
  return CurrentFakeWinHttp().CloseHandle(handle);
}

bool GetIEProxyConfigForCurrentUser(IeProxyConfig* config) {
  FakeWinHttp& f = CurrentFakeWinHttp();
  ++f.ieConfigQueries;
  if (f.ieConfigError)
    return f.Fail(f.ieConfigError);
  config->autoDetect = f.ieAutoDetect;
  // Empty scripted strings arrive as null. The others belong to the caller, who hands them back
  // through the table's GlobalFree.
  config->autoConfigUrl = f.GlobalString(f.ieAutoConfigUrl);
  config->proxy = f.GlobalString(f.ieProxy);
  config->proxyBypass = f.GlobalString(f.ieBypass);
  return true;
}

bool GetProxyForUrl(WinHttpHandle session,
                    const char16_t* url,
                    const AutoProxyOptions* options,
                    ProxyInfo* info) {
  FakeWinHttp& f = CurrentFakeWinHttp();
  // The query is recorded before the checks, so failed lookups count as well. On failure `info` is
  // left as the caller set it.
  f.proxyForUrlQueries.push_back(Text(url));
  f.proxyForUrlConfigUrl = Text(options->autoConfigUrl);
  f.proxyForUrlFlags = options->flags;
  f.proxyForUrlDetectFlags = options->autoDetectFlags;
  f.proxyForUrlAutoLogon = options->autoLogonIfChallenged;
  if (f.KindOf(session) != "session")
    return f.Fail(winhttp::kErrorInvalidHandle);
  if (f.proxyForUrlError)
    return f.Fail(f.proxyForUrlError);
  info->accessType = f.pacAccessType;
  info->proxy = f.GlobalString(f.pacProxy);
  info->proxyBypass = f.GlobalString(f.pacBypass);
  return true;
}

void GlobalFree(void* memory) {
  CurrentFakeWinHttp().GlobalFree(memory);
}

uint32_t GetLastError() {
  return CurrentFakeWinHttp().lastError;
}

// UTF-8 decodes as UTF-8; the "ANSI" code page of the fake is Latin-1, so
// that a test can tell which decoding was chosen.
int MultiByteToWideChar(uint32_t codePage,
                        uint32_t flags,
                        const char* input,
                        int inputLength,
                        char16_t* output,
                        int outputLength) {
  FakeWinHttp& f = CurrentFakeWinHttp();
  // The call that asks for the size and the one that converts are recorded separately, told apart
  // by the null output.
  f.conversions.push_back({codePage, flags, inputLength, output == nullptr});
  // Returns 0 without touching lastError, so the caller still sees an earlier error there.
  if (f.failingCodePages.count(codePage))
    return 0;
  std::string_view bytes(input, static_cast<size_t>(inputLength));
  std::u16string text = codePage == winhttp::kCodePageUtf8 ? DecodeUtf8(bytes) : WidenAscii(bytes);
  if (output == nullptr)
    return static_cast<int>(text.size());
  // A short output receives the part that fits, and its count is returned.
  int count = std::min(outputLength, static_cast<int>(text.size()));
  std::copy(text.begin(), text.begin() + count, output);
  return count;
}

// What the table's file pointers point to. OpenFile allocates it and CloseFile deletes it, so
// WriteFile and CloseFile must be given nothing but a pointer from OpenFile that is still open.
struct FakeFile {
  FILE* file;
};

void* OpenFile(const char16_t* path, const char16_t* mode) {
  FILE* file = std::fopen(EncodeUtf8(path).c_str(), EncodeUtf8(mode).c_str());
  return file ? new FakeFile{file} : nullptr;
}

size_t WriteFile(const void* data, size_t size, void* file) {
  FakeWinHttp& f = CurrentFakeWinHttp();
  // The limit holds for each call, not for the whole file: with a limit of 4, a write of 10 bytes
  // stores 4 and returns 4. A negative limit means none.
  if (f.writeLimit >= 0)
    size = std::min<size_t>(size, static_cast<size_t>(f.writeLimit));
  return std::fwrite(data, 1, size, static_cast<FakeFile*>(file)->file);
}

int CloseFile(void* file) {
  FakeFile* fake = static_cast<FakeFile*>(file);
  int result = std::fclose(fake->file);
  delete fake;
  // The file has really been closed and its wrapper freed by now, so a scripted failure leaks
  // nothing and the caller must not close again.
  return CurrentFakeWinHttp().closeFails ? -1 : result;
}

// A scripted clock: chunk delays in QueryDataAvailable move it, so timeouts can be tested without
// waiting.
uint64_t TickCount() {
  return CurrentFakeWinHttp().nowMs;
}

bool QueryAuthSchemes(WinHttpHandle request, uint32_t* supported, uint32_t* first,
                      uint32_t* target) {
  FakeWinHttp& f = CurrentFakeWinHttp();
  ++f.authSchemesQueries;
  if (NotAnOpenRequest(f, request))
    return false;
  if (f.authSchemesError)
    return f.Fail(f.authSchemesError);
  *supported = f.authSupported;
  *first = f.authFirst;
  *target = f.authTarget;
  return true;
}

bool SetCredentials(WinHttpHandle request, uint32_t target, uint32_t scheme,
                    const char16_t* userName, const char16_t* password) {
  FakeWinHttp& f = CurrentFakeWinHttp();
  if (NotAnOpenRequest(f, request))
    return false;
  // Notes just whether a name and a password were given, which is enough to tell the logged-on
  // user's own credentials (both null) from explicit ones.
  f.credentials.push_back({target, scheme, userName != nullptr, password != nullptr});
  return true;
}

bool GetDefaultProxyConfiguration(ProxyInfo* info) {
  FakeWinHttp& f = CurrentFakeWinHttp();
  ++f.defaultProxyQueries;
  if (f.defaultProxyError)
    return f.Fail(f.defaultProxyError);
  info->accessType = f.defaultAccessType;
  info->proxy = f.GlobalString(f.defaultProxy);
  info->proxyBypass = f.GlobalString(f.defaultBypass);
  return true;
}

bool QueryTextOption(WinHttpHandle handle, uint32_t option, char16_t* buffer, uint32_t* length) {
  FakeWinHttp& f = CurrentFakeWinHttp();
  if (NotAnOpenRequest(f, handle))
    return false;
  if (option != winhttp::kOptionUrl)
    return f.Fail(winhttp::kErrorInvalidParameter);
  // A scripted redirect target wins; otherwise the request is still at the URL last given to
  // CrackUrl.
  const std::u16string& url = f.redirectedUrl.empty() ? f.requestUrl : f.redirectedUrl;
  // Here the length is in characters, not bytes as in QueryHeaders. A URL of 10 characters needs
  // 11 with its terminator, and success reports 10.
  if (url.size() + 1 > *length) {
    *length = static_cast<uint32_t>(url.size() + 1);
    return f.Fail(winhttp::kErrorInsufficientBuffer);
  }
  std::copy(url.begin(), url.end(), buffer);
  buffer[url.size()] = 0;
  *length = static_cast<uint32_t>(url.size());
  return true;
}

// Entries are matched to WinHttpApi's fields by position, so a new field needs its function at the
// same place here. An entry left out at the end would be a null pointer.
const WinHttpApi kFakeApi = {
    Open,
    SetTimeouts,
    SetOption,
    CrackUrl,
    Connect,
    OpenRequest,
    AddRequestHeaders,
    SendRequest,
    WriteData,
    ReceiveResponse,
    QueryHeaders,
    QueryDataAvailable,
    ReadData,
    CloseHandle,
    GetIEProxyConfigForCurrentUser,
    GetProxyForUrl,
    GlobalFree,
    GetLastError,
    MultiByteToWideChar,
    OpenFile,
    WriteFile,
    CloseFile,
    TickCount,
    QueryAuthSchemes,
    SetCredentials,
    GetDefaultProxyConfiguration,
    QueryTextOption,
};

}  // namespace

FakeWinHttp::FakeWinHttp() {
  current = this;
}
// Frees the strings nobody gave back. Owners such as ScopedWinHttpHandle must be gone by now:
// closing a handle afterwards finds no current fake and aborts.
FakeWinHttp::~FakeWinHttp() {
  for (void* memory : allocations_)
    std::free(memory);
  current = nullptr;
}

const WinHttpApi& FakeWinHttp::Api() {
  return kFakeApi;
}

FakeWinHttp& CurrentFakeWinHttp() {
  if (current == nullptr)
    std::abort();
  return *current;
}

// One value per thread, as on Windows, so a failure on one thread does not overwrite another's
// error. Being static, it also outlives a single fake.
thread_local uint32_t FakeWinHttp::lastError = 0;

// Handles are made-up numbers, not pointers to be followed. The number steps on with each one, so
// a closed handle is not given out again and its later use is noticed. The lock lets several
// threads open and close handles.
WinHttpHandle FakeWinHttp::NewHandle(const char* kind) {
  std::lock_guard<std::mutex> lock(handlesMutex_);
  WinHttpHandle handle = reinterpret_cast<WinHttpHandle>(nextHandle_);
  nextHandle_ += 0x10;
  handles_[handle] = kind;
  ++handlesOpened;
  return handle;
}

// "unknown" covers closed handles as well as those never given out. Callers compare the result
// with the names passed to NewHandle, so the spellings must agree.
std::string FakeWinHttp::KindOf(WinHttpHandle handle) const {
  std::lock_guard<std::mutex> lock(handlesMutex_);
  auto it = handles_.find(handle);
  return it == handles_.end() ? "unknown" : it->second;
}

bool FakeWinHttp::CloseHandle(WinHttpHandle handle) {
  std::lock_guard<std::mutex> lock(handlesMutex_);
  if (handles_.erase(handle) == 0) {
    // Closing twice, or closing a foreign handle, is counted for the test to check. Fail runs with
    // handlesMutex_ held, so it must not take that lock itself.
    ++badCloses;
    return Fail(winhttp::kErrorInvalidHandle);
  }
  return true;
}

char16_t* FakeWinHttp::GlobalString(const std::u16string& text) {
  if (text.empty())
    return nullptr;
  // calloc zeroes the extra unit, which serves as the terminator: "ab" takes 3 units, the last of
  // them 0.
  auto* memory = static_cast<char16_t*>(std::calloc(text.size() + 1, sizeof(char16_t)));
  std::copy(text.begin(), text.end(), memory);
  allocations_.insert(memory);
  return memory;
}

void FakeWinHttp::GlobalFree(void* memory) {
  if (memory == nullptr)
    return;
  // A pointer that is unknown or already freed is counted and not passed to free, so a double
  // release shows up as a number in the test instead of corrupting the heap.
  if (allocations_.erase(memory) == 0) {
    ++badFrees;
    return;
  }
  std::free(memory);
}

FakeResponse* FakeWinHttp::Current() {
  if (responses.empty() || receives == 0)
    return nullptr;
  // `receives` counts from 1. Once the script runs out, the last response repeats: with two
  // responses, the third receive gives min(2, 1) = 1, the second one again.
  size_t index = std::min<size_t>(static_cast<size_t>(receives) - 1, responses.size() - 1);
  return &responses[index];
}

}  // namespace vorn
