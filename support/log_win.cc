#include <windows.h>

#include <cstdio>
#include <string>

#include "support/log.h"

namespace vorn {

namespace {

// Opened on the first line and kept open until the process ends. Only the
// worker thread writes lines, so first use needs no lock.
HANDLE logFile = INVALID_HANDLE_VALUE;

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

HANDLE LogFile() {
  if (logFile != INVALID_HANDLE_VALUE)
    return logFile;
  for (const std::wstring& path : {BesideExecutable(), InWorkingDirectory()}) {
    if (path.empty())
      continue;
    logFile = OpenForAppending(path);
    if (logFile != INVALID_HANDLE_VALUE)
      break;
  }
  return logFile;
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
