// Benchmark, not a test: one download through HttpRequest or through a bare
// WinHTTP read loop, with the wall time and the process's peak memory.
// tools/bench/http_download_bench.sh runs both variants in turn against the local
// HTTPS service and prints the comparison.
// Usage: http_download_bench.exe engine|bare|store URL
//   store is the bare loop reading into one buffer of the announced size,
//   which separates the cost of holding the body from the engine's own.
// Prints: "<variant> ms=<wall> bytes=<body> peak_ws=<bytes> peak_commit=<bytes>"
#include <windows.h>

#include <psapi.h>
#include <winhttp.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>

#include "http/http_request.h"
#include "http/winhttp_api.h"
#include "support/text_win.h"

namespace {

double NowMs() {
  LARGE_INTEGER frequency, counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  return 1000.0 * static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

int progressCalls = 0;
bool CountProgress(double) {
  ++progressCalls;
  return true;
}

// The engine as the update jobs use it for a package.
long long DownloadWithEngine(const std::wstring& url) {
  vorn::HttpRequest request(vorn::ToUtf16(url), CountProgress);
  request.extraHeaders = u"Accept: */*\r\n";
  if (!request.Send(u"GET", false)) {
    std::fprintf(stderr, "engine: Send failed, %u\n", request.lastError);
    return -1;
  }
  return request.bodyLength;
}

// The least a program can do over WinHTTP: read every byte into one reused
// buffer and keep nothing, or (`store`) into one buffer of the size the
// Content-Length announced.
long long DownloadBare(const std::wstring& url, bool store) {
  wchar_t host[260] = {};
  wchar_t path[1300] = {};
  URL_COMPONENTS parts = {};
  parts.dwStructSize = sizeof parts;
  parts.lpszHostName = host;
  parts.dwHostNameLength = 260;
  parts.lpszUrlPath = path;
  parts.dwUrlPathLength = 1300;
  if (!WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts))
    return -1;
  const vorn::WinHttpApi& api = vorn::SystemWinHttpApi();
  vorn::ScopedWinHttpHandle session =
      vorn::OwnWinHttpHandle(api, WinHttpOpen(L"bench", WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                              WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
  vorn::ScopedWinHttpHandle connection =
      vorn::OwnWinHttpHandle(api, WinHttpConnect(session.get(), host, parts.nPort, 0));
  // Declared last, closed first.
  vorn::ScopedWinHttpHandle ownedRequest = vorn::OwnWinHttpHandle(
      api, WinHttpOpenRequest(connection.get(), L"GET", path, nullptr, WINHTTP_NO_REFERER,
                              WINHTTP_DEFAULT_ACCEPT_TYPES, WINHTTP_FLAG_SECURE));
  HINTERNET request = ownedRequest.get();
  long long total = -1;
  if (request &&
      WinHttpSendRequest(request, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0, 0,
                         0) &&
      WinHttpReceiveResponse(request, nullptr)) {
    static char reused[1 << 16];
    DWORD announced = 0;
    DWORD size = sizeof announced;
    WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH | WINHTTP_QUERY_FLAG_NUMBER,
                        WINHTTP_HEADER_NAME_BY_INDEX, &announced, &size, WINHTTP_NO_HEADER_INDEX);
    std::unique_ptr<char, decltype(&std::free)> keptBuffer(
        store ? static_cast<char*>(std::calloc(announced + 1, 1)) : nullptr, &std::free);
    char* kept = keptBuffer.get();
    total = 0;
    DWORD available = 0;
    while (WinHttpQueryDataAvailable(request, &available) && available > 0) {
      DWORD read = 0;
      if (kept != nullptr && total + available > announced)
        break;
      char* target = kept != nullptr ? kept + total : reused;
      DWORD limit =
          kept != nullptr ? available : (available < sizeof reused ? available : sizeof reused);
      if (!WinHttpReadData(request, target, limit, &read))
        break;
      total += read;
    }
  }
  return total;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: http_download_bench.exe engine|bare|store URL\n");
    return 2;
  }
  std::wstring variant = argv[1];
  std::wstring url = argv[2];
  double start = NowMs();
  long long bytes =
      variant == L"engine" ? DownloadWithEngine(url) : DownloadBare(url, variant == L"store");
  double elapsed = NowMs() - start;
  PROCESS_MEMORY_COUNTERS counters = {};
  counters.cb = sizeof counters;
  GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof counters);
  std::printf("%ls ms=%.1f bytes=%lld peak_ws=%llu peak_commit=%llu\n", variant.c_str(), elapsed,
              bytes, static_cast<unsigned long long>(counters.PeakWorkingSetSize),
              static_cast<unsigned long long>(counters.PeakPagefileUsage));
  return bytes < 0 ? 1 : 0;
}
