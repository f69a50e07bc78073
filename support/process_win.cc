#include "support/process_win.h"

#include <windows.h>

#include "support/scoped_handle_win.h"
#include "support/text_win.h"

namespace vorn {

StartedProcess StartProcess(const FsPath& program,
                            const LaunchLine& line,
                            const StartOptions& options) {
  // CreateProcessW may write into the command line, so it gets its own copy.
  std::u16string commandLine = line.Render();
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  startup.dwFlags = STARTF_USESHOWWINDOW;
  startup.wShowWindow = SW_SHOWNORMAL;
  PROCESS_INFORMATION info = {};
  // A program path with a NUL inside would start the file named before it.
  if (program.empty() || program.find(u'\0') != FsPath::npos) {
    SetLastError(ERROR_INVALID_NAME);
    return StartedProcess(false);
  }
  if (!CreateProcessW(AsWide(program), AsWide(&commandLine[0]), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &info)) {
    return StartedProcess(false);
  }
  ScopedKernelHandle process(info.hProcess);
  ScopedKernelHandle thread(info.hThread);
  if (options.waitForExit)
    WaitForSingleObject(process.Get(), INFINITE);
  return StartedProcess(true);
}

}  // namespace vorn
