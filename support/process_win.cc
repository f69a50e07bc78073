#include "support/process_win.h"

#include <windows.h>

#include <shellapi.h>

#include "support/scoped_handle_win.h"
#include "support/text_win.h"

namespace vorn {
namespace {

// A program path that can be started: not empty, and no NUL inside, which
// would start the file named before it. Else the last error is
// ERROR_INVALID_NAME.
bool IsStartablePath(const FsPath& program) {
  if (!program.empty() && program.find(u'\0') == FsPath::npos)
    return true;
  SetLastError(ERROR_INVALID_NAME);
  return false;
}

}  // namespace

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
  if (!IsStartablePath(program))
    return StartedProcess(false);
  if (!CreateProcessW(AsWide(program), AsWide(&commandLine[0]), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &info)) {
    return StartedProcess(false);
  }
  ScopedKernelHandle process(info.hProcess);
  ScopedKernelHandle thread(info.hThread);
  if (!options.waitForExit)
    return StartedProcess(true);
  DWORD exitCode = StartedProcess::kNoExitCode;
  if (WaitForSingleObject(process.Get(), INFINITE) != WAIT_OBJECT_0 ||
      !GetExitCodeProcess(process.Get(), &exitCode))
    exitCode = StartedProcess::kNoExitCode;
  return StartedProcess(true, exitCode);
}

StartedProcess StartProcessElevated(const FsPath& program,
                                    const LaunchLine& line,
                                    const StartOptions& options) {
  if (!IsStartablePath(program))
    return StartedProcess(false);
  // The verb is looked up in the machine's class of programs, never in the
  // merged view that the user's own HKCU\Software\Classes overrides: a
  // per-user "runas" command there would have the consent prompt start
  // another program with administrator rights.
  HKEY rawClass = nullptr;
  const LSTATUS opened = RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"Software\\Classes\\exefile", 0,
                                       KEY_READ, &rawClass);
  if (opened != ERROR_SUCCESS) {
    SetLastError(static_cast<DWORD>(opened));
    return StartedProcess(false);
  }
  ScopedRegistryKey programClass(rawClass);
  const std::u16string arguments = line.RenderArguments();
  SHELLEXECUTEINFOW execute = {};
  execute.cbSize = sizeof(execute);
  // The process handle comes back for the wait; the call returns only once
  // the start is done, and failures come back as results, not as message
  // boxes (the consent prompt itself is the system's and still shows).
  execute.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI |
                  SEE_MASK_CLASSKEY;
  execute.hkeyClass = programClass.Get();
  execute.lpVerb = L"runas";
  execute.lpFile = AsWide(program);
  execute.lpParameters = arguments.empty() ? nullptr : AsWide(arguments);
  execute.nShow = SW_SHOWNORMAL;
  if (!ShellExecuteExW(&execute))
    return StartedProcess(false);
  ScopedKernelHandle process(execute.hProcess);
  if (options.waitForExit && process.IsValid())
    WaitForSingleObject(process.Get(), INFINITE);
  return StartedProcess(true);
}

}  // namespace vorn
