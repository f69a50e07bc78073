// Benchmark, not a test: several processes append to one debug.log at once.
// Prints, per number of writers, the lines expected and found, how many are
// intact, and the time per line. Windows appends each write whole; Wine does
// not serialise appends across processes, which the intact count shows.
//   support_log_benchmark.exe [pairs per writer]
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <regex>
#include <string>
#include <vector>

#include "support/files_win.h"
#include "support/testing/testing_win.h"
#include "support/text_win.h"

namespace vorn {
namespace {

const std::regex kLine(
    "\\[\\d{4}/\\d{6}\\.\\d{3}:ERROR:support_log_writer\\.cc\\(\\d+\\)\\] VornBrowser Updater: "
    "(installer failed  to start last error=c1|copy extracted files failed error=-21)");

void Measure(const ScratchDir& scratch, int writers, long pairs, HANDLE nul) {
  FsPath log = scratch / u"debug.log";
  RemovePath(log, false);
  ChildOptions options;
  options.standardError = nul;
  std::u16string line =
      u"\"" + (scratch / u"support_log_writer.exe") + u"\" " + ToUtf16(std::to_wstring(pairs));
  LARGE_INTEGER frequency, start, end;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&start);
  std::vector<ScopedKernelHandle> children;
  for (int i = 0; i < writers; ++i)
    children.push_back(StartChild(line, options));
  for (const ScopedKernelHandle& child : children)
    WaitForChild(child, 600000);
  QueryPerformanceCounter(&end);

  std::string text = ReadWholeFile(log);
  long found = 0, intact = 0;
  for (size_t begin = 0; begin < text.size();) {
    size_t stop = text.find('\n', begin);
    if (stop == std::string::npos)
      stop = text.size();
    ++found;
    if (std::regex_match(text.begin() + begin, text.begin() + stop, kLine))
      ++intact;
    begin = stop + 1;
  }
  long expected = 2 * pairs * writers;
  double ms = 1000.0 * (end.QuadPart - start.QuadPart) / frequency.QuadPart;
  std::printf("writers=%d lines expected=%ld found=%ld intact=%ld time=%.0f ms (%.1f us/line)\n",
              writers, expected, found, intact, ms, 1000.0 * ms / expected);
}

}  // namespace
}  // namespace vorn

int wmain(int argc, wchar_t** argv) {
  using namespace vorn;
  long pairs = argc > 1 ? std::wcstol(argv[1], nullptr, 10) : 2500;
  ScratchDir scratch;
  if (!CopyFileW(AsWide(TestProgram(u"support_log_writer.exe")),
                 AsWide(scratch / u"support_log_writer.exe"), FALSE)) {
    std::printf("cannot copy the writer: %lu\n", GetLastError());
    return 1;
  }
  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
  ScopedFileHandle nul(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                   &inheritable, OPEN_EXISTING, 0, nullptr));
  for (int writers : {1, 2, 4})
    Measure(scratch, writers, pairs, nul.Get());
  return 0;
}
