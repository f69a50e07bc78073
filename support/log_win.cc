#include <windows.h>

#include <cstdio>
#include <string>

#include "support/log.h"
#include "support/scoped_handle_win.h"

namespace vorn {

namespace {

// Opened on the first line and kept open until the process ends, when its
// owner closes it. Only the worker thread writes lines, so first use needs
// no lock.
ScopedFileHandle& LogFileOwner() {
  static ScopedFileHandle file;
  return file;
}

HANDLE OpenForAppending(const std::wstring& path) {
  return CreateFileW(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// "debug.log" in the executable's directory; empty when the executable's
// path does not fit the buffer, as a cut-off path names some other folder.
std::wstring BesideExecutable() {
  wchar_t buffer[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH)
    return std::wstring();
  std::wstring path(buffer, length);
  return path.substr(0, path.rfind(L'\\') + 1) + L"debug.log";
}

std::wstring InWorkingDirectory() {
  wchar_t buffer[MAX_PATH];
  DWORD length = GetCurrentDirectoryW(MAX_PATH, buffer);
  if (length == 0 || length >= MAX_PATH)
    return std::wstring();
  std::wstring path(buffer, length);
  if (path.back() != L'\\')
    path += L'\\';
  return path + L"debug.log";
}

// The open log file, or INVALID_HANDLE_VALUE when neither place opens.
HANDLE LogFile() {
  ScopedFileHandle& file = LogFileOwner();
  if (file)
    return file.Get();
  for (const std::wstring& path : {BesideExecutable(), InWorkingDirectory()}) {
    if (path.empty())
      continue;
    file.Reset(OpenForAppending(path));
    if (file)
      break;
  }
  return file.Get();
}

LogTime WindowsNow() {
  SYSTEMTIME local = {};
  GetLocalTime(&local);
  LogTime time;
  time.month = local.wMonth;
  time.day = local.wDay;
  time.hour = local.wHour;
  time.minute = local.wMinute;
  time.second = local.wSecond;
  time.millisecond = local.wMilliseconds;
  return time;
}

uint32_t WindowsLastError() {
  return GetLastError();
}
void WindowsRestoreLastError(uint32_t value) {
  SetLastError(value);
}

void WindowsWrite(SeverityCode severity, std::string_view line) {
  if (severity >= kLogError) {
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
  }
  HANDLE file = LogFile();
  if (file == INVALID_HANDLE_VALUE)
    return;
  // One write per line. Windows appends each write whole; Wine does not
  // serialise appends from several processes, so lines of concurrent
  // writers can interleave there.
  DWORD written = 0;
  WriteFile(file, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
}

}  // namespace

const LogPlatform& SystemLogPlatform() {
  static const LogPlatform platform = {WindowsNow, WindowsLastError, WindowsRestoreLastError,
                                       WindowsWrite};
  return platform;
}

}  // namespace vorn
