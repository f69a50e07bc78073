#include "support/crash_points_win.h"

#include <windows.h>

#include <cwchar>
#include <string>

namespace vorn {
namespace {

// 0: not armed.
unsigned long crashAfter = 0;
unsigned long mutations = 0;
// With ",wait=<file>" after N: the point pauses instead of ending the run.
std::wstring waitFile;

// Tells the test the point is reached (<file>.reached) and waits, at most a
// minute, until the test has made <file>.
void PauseForTest() {
  const std::wstring reached = waitFile + L".reached";
  HANDLE made = CreateFileW(reached.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (made != INVALID_HANDLE_VALUE)
    CloseHandle(made);
  for (int waited = 0; waited < 600; ++waited) {
    if (GetFileAttributesW(waitFile.c_str()) != INVALID_FILE_ATTRIBUTES)
      return;
    Sleep(100);
  }
}

}  // namespace

void ArmCrashPoints(const wchar_t* variable) {
  wchar_t value[MAX_PATH + 40];
  const DWORD length = GetEnvironmentVariableW(variable, value, MAX_PATH + 40);
  crashAfter = 0;
  mutations = 0;
  waitFile.clear();
  if (length == 0 || length >= MAX_PATH + 40)
    return;
  wchar_t* rest = nullptr;
  crashAfter = std::wcstoul(value, &rest, 10);
  constexpr wchar_t kWait[] = L",wait=";
  if (std::wcsncmp(rest, kWait, 6) == 0)
    waitFile = rest + 6;
}

void AfterMutation() {
  if (crashAfter == 0 || ++mutations != crashAfter)
    return;
  if (!waitFile.empty())
    PauseForTest();
  else
    TerminateProcess(GetCurrentProcess(), kCrashPointExit);
}

}  // namespace vorn
