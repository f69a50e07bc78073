// Helpers for the Windows tests: scratch folders under the temporary
// directory, whole-file reads and writes, child processes started with full
// control over their command line, and wide text for failure messages.
#ifndef SUPPORT_TESTING_TESTING_WIN_H_
#define SUPPORT_TESTING_TESTING_WIN_H_

#include <windows.h>

#include <string>

#include "support/paths.h"
#include "support/scoped_handle_win.h"
#include "support/testing/testing.h"

namespace vorn {

// `text` as UTF-8, for failure messages.
std::string Printable(std::wstring_view text);

// A fresh folder, removed with everything in it when the object goes.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const FsPath& Path() const { return path_; }
  FsPath operator/(std::u16string_view name) const { return JoinPath(path_, name); }

 private:
  FsPath path_;
};

bool WriteWholeFile(const FsPath& path, std::string_view bytes);
// Empty when the file cannot be read.
std::string ReadWholeFile(const FsPath& path);
bool MakeDirectory(const FsPath& path);
bool IsReadOnly(const FsPath& path);
bool SetReadOnly(const FsPath& path);

// Whether the tests run under Wine (its ntdll exports wine_get_version).
bool UnderWine();

// A program beside the running test executable.
FsPath TestProgram(std::u16string_view name);

struct ChildOptions {
  // Passed as CreateProcessW's application name when not empty, so that the
  // command line reaches the child exactly as written.
  FsPath application;
  FsPath workingDirectory;         // the test's own when empty
  HANDLE standardError = nullptr;  // inherited as the child's stderr when set
};

// Starts `commandLine`; an invalid handle when CreateProcessW failed.
ScopedKernelHandle StartChild(const std::u16string& commandLine, const ChildOptions& options = {});
// Waits up to `timeoutMs` for the child and gives its exit code, or -1.
long WaitForChild(const ScopedKernelHandle& child, DWORD timeoutMs = 60000);

// Another process (support_hold_file.exe) holding `path` in `mode` ("open",
// "open-shared", "open-exclusive", "load", "cwd"; the program tells what
// each does) until Release() or the object's end.
class FileHolder {
 public:
  FileHolder(const char16_t* mode, const FsPath& path);
  ~FileHolder() { Release(); }
  FileHolder(const FileHolder&) = delete;
  FileHolder& operator=(const FileHolder&) = delete;

  // True once the child holds the path.
  bool Holding();
  // Lets go and waits for the child's end; its exit code.
  long Release();

 private:
  ScopedKernelHandle ready_, release_, child_;
};

// Another process holding `path` in `mode` for about half a second after
// Start(), as a scanner looking at a fresh file does, then letting go. The
// object waits for the release at its end.
class BriefFileHolder {
 public:
  BriefFileHolder(const char16_t* mode, const FsPath& path) : holder_(mode, path) {}
  ~BriefFileHolder();
  BriefFileHolder(const BriefFileHolder&) = delete;
  BriefFileHolder& operator=(const BriefFileHolder&) = delete;

  // True once the child holds the path; the half second starts then.
  bool Start();

 private:
  FileHolder holder_;
  ScopedKernelHandle letGo_;
};

}  // namespace vorn

#endif  // SUPPORT_TESTING_TESTING_WIN_H_
