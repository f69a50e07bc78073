#include "support/testing/testing_win.h"

#include <windows.h>

#include <atomic>

#include "support/files_win.h"
#include "support/text.h"
#include "support/text_win.h"

namespace vorn {

std::string Printable(std::wstring_view text) {
  return EncodeUtf8(ToUtf16(text));
}

ScratchDir::ScratchDir() {
  // The process id separates test processes running at once and the atomic counter separates
  // objects within one process.
  static std::atomic<int> counter{0};
  FsPath temp;
  if (!TempDirectory(&temp))
    return;
  path_ = JoinPath(temp, FormatWide(u"vorn_support_%lu_%d", GetCurrentProcessId(), ++counter));
  // Process ids are reused, so an earlier run may have left a folder of this name, and
  // CreateDirectoryW fails on an existing one.
  RemovePath(path_, true);
  // An empty path_ tells the destructor that there is nothing to remove.
  if (!CreateDirectoryW(AsWide(path_), nullptr))
    path_.clear();
}

ScratchDir::~ScratchDir() {
  if (!path_.empty())
    RemovePath(path_, true);
}

bool WriteWholeFile(const FsPath& path, std::string_view bytes) {
  ScopedFileHandle file(CreateFileW(AsWide(path), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  return file.IsValid() &&
         WriteFile(file.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
         written == bytes.size();
}

std::string ReadWholeFile(const FsPath& path) {
  ScopedFileHandle file(CreateFileW(AsWide(path), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  std::string bytes;
  if (!file.IsValid())
    return bytes;
  char buffer[4096];
  DWORD read = 0;
  while (ReadFile(file.Get(), buffer, sizeof(buffer), &read, nullptr) && read > 0)
    bytes.append(buffer, read);
  return bytes;
}

bool MakeDirectory(const FsPath& path) {
  return CreateDirectoryW(AsWide(path), nullptr) != 0;
}

bool IsReadOnly(const FsPath& path) {
  DWORD attributes = GetFileAttributesW(AsWide(path));
  // INVALID_FILE_ATTRIBUTES has every bit set, so it would pass the read-only test by itself.
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY);
}

bool SetReadOnly(const FsPath& path) {
  DWORD attributes = GetFileAttributesW(AsWide(path));
  return attributes != INVALID_FILE_ATTRIBUTES &&
         SetFileAttributesW(AsWide(path), attributes | FILE_ATTRIBUTE_READONLY);
}

bool UnderWine() {
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

FsPath TestProgram(std::u16string_view name) {
  FsPath dir;
  if (!LookUpPath(PathKey::ExecutableDir, &dir))
    return FsPath();
  return JoinPath(dir, name);
}

ScopedKernelHandle StartChild(const std::u16string& commandLine, const ChildOptions& options) {
  // CreateProcessW may write into its command line buffer, so it gets a mutable copy.
  std::u16string line = commandLine;
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  BOOL inherit = FALSE;
  if (options.standardError) {
    // This flag replaces all three streams, so the parent's input and output are passed along with
    // the chosen stderr.
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = options.standardError;
    inherit = TRUE;
  }
  PROCESS_INFORMATION info = {};
  const wchar_t* application = options.application.empty() ? nullptr : AsWide(options.application);
  const wchar_t* directory =
      options.workingDirectory.empty() ? nullptr : AsWide(options.workingDirectory);
  if (!CreateProcessW(application, AsWide(&line[0]), nullptr, nullptr, inherit, 0, nullptr,
                      directory, &startup, &info)) {
    return ScopedKernelHandle();
  }
  ScopedKernelHandle thread(info.hThread);
  return ScopedKernelHandle(info.hProcess);
}

long WaitForChild(const ScopedKernelHandle& child, DWORD timeoutMs) {
  if (!child.IsValid() || WaitForSingleObject(child.Get(), timeoutMs) != WAIT_OBJECT_0)
    return -1;
  DWORD code = 0;
  // long has 32 bits on Windows, so large codes turn negative: 0xC0000005 gives -1073741819.
  return GetExitCodeProcess(child.Get(), &code) ? static_cast<long>(code) : -1;
}

FileHolder::FileHolder(const char16_t* mode, const FsPath& path) {
  static std::atomic<int> count{0};
  const std::u16string tag =
      FormatWide(u"vorn_support_hold_%lu_%d", GetCurrentProcessId(), ++count);
  const std::u16string readyName = tag + u"_ready", releaseName = tag + u"_release";
  // Manual-reset events stay signalled, so Holding can be called again after it has succeeded.
  ready_.Reset(CreateEventW(nullptr, TRUE, FALSE, AsWide(readyName)));
  release_.Reset(CreateEventW(nullptr, TRUE, FALSE, AsWide(releaseName)));
  child_ = StartChild(u"\"" + TestProgram(u"support_hold_file.exe") + u"\" " + mode + u" \"" +
                      path + u"\" " + readyName + u" " + releaseName);
}

bool FileHolder::Holding() {
  // The lowest signalled index wins: ready gives WAIT_OBJECT_0, while a child that exits without
  // signalling gives index 1 and so false.
  HANDLE both[] = {ready_.Get(), child_.Get()};
  return child_.IsValid() && WaitForMultipleObjects(2, both, FALSE, 30000) == WAIT_OBJECT_0;
}

long FileHolder::Release() {
  if (!child_.IsValid())
    return -1;
  SetEvent(release_.Get());
  const long code = WaitForChild(child_);
  // Makes a second Release, such as the destructor's, return -1 at once.
  child_.Reset();
  return code;
}

BriefFileHolder::~BriefFileHolder() {
  if (letGo_)
    WaitForSingleObject(letGo_.Get(), INFINITE);
}

bool BriefFileHolder::Start() {
  if (!holder_.Holding())
    return false;
  letGo_.Reset(CreateThread(
      nullptr, 0,
      [](void* holder) -> DWORD {
        Sleep(500);
        static_cast<FileHolder*>(holder)->Release();
        return 0;
      },
      &holder_, 0, nullptr));
  return letGo_.IsValid();
}

}  // namespace vorn
