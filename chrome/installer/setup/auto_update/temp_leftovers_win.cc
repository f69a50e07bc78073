#include "chrome/installer/setup/auto_update/temp_leftovers_win.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/files_win.h"
#include "support/scoped_handle_win.h"
#include "support/text.h"
#include "support/text_win.h"

namespace vorn {
namespace {

// More than any record of a few packages needs; a longer file is no record
// of ours.
constexpr DWORD kMaxRecordBytes = 64 * 1024;

struct RecordedPackage {
  uint64_t size;
  FsPath name;
};

// A name the job may have given a file in the temporary folder: one plain
// component, not a step up, nothing a path could read as another folder.
bool PlainFileName(const FsPath& name) {
  if (name.empty() || name.size() > 255 ||
      name.find_first_of(u"\\/:*?\"<>|") != FsPath::npos)
    return false;
  for (char16_t c : name) {
    if (c < 0x20)
      return false;
  }
  return name.find_first_not_of(u". ") != FsPath::npos;
}

// The size of the plain file at `path` (no folder, no link), or false.
bool PlainFileSize(const FsPath& path, uint64_t* size) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!GetFileAttributesExW(AsWide(path), GetFileExInfoStandard, &data) ||
      (data.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)))
    return false;
  *size = (static_cast<uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return true;
}

std::vector<RecordedPackage> ReadRecord(const FsPath& record) {
  std::vector<RecordedPackage> packages;
  ScopedFileHandle file(CreateFileW(AsWide(record), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  LARGE_INTEGER length;
  if (!file.IsValid() || !GetFileSizeEx(file.Get(), &length) || length.QuadPart > kMaxRecordBytes)
    return packages;
  std::string text(static_cast<size_t>(length.QuadPart), '\0');
  DWORD read = 0;
  if (!text.empty() && (!ReadFile(file.Get(), &text[0], static_cast<DWORD>(text.size()), &read,
                                  nullptr) ||
                        read != text.size()))
    return packages;
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    const size_t tab = line.find('\t');
    if (tab == 0 || tab == std::string::npos || tab > 19 ||
        line.find_first_not_of("0123456789") != tab)
      continue;
    RecordedPackage package{std::stoull(line.substr(0, tab)), DecodeUtf8(line.substr(tab + 1))};
    if (PlainFileName(package.name))
      packages.push_back(std::move(package));
  }
  return packages;
}

// The record holding `packages`; none when there are none.
void WriteRecord(const FsPath& record, const std::vector<RecordedPackage>& packages) {
  if (packages.empty()) {
    RemovePath(record, /*recursive=*/false);
    return;
  }
  std::string text;
  for (const RecordedPackage& package : packages)
    text += std::to_string(package.size) + "\t" + EncodeUtf8(package.name) + "\n";
  ScopedFileHandle file(CreateFileW(AsWide(record), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  if (file.IsValid())
    WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
}

}  // namespace

void RemoveRecordedPackages(const FsPath& tempDir, const FsPath& recordName) {
  const FsPath record = JoinPath(tempDir, recordName);
  if (!PathPresent(record))
    return;
  std::vector<RecordedPackage> kept;
  for (RecordedPackage& package : ReadRecord(record)) {
    const FsPath path = JoinPath(tempDir, package.name);
    uint64_t size = 0;
    if (!PlainFileSize(path, &size) || size != package.size)
      continue;  // gone, or no longer the file that was saved
    if (!RemovePath(path, /*recursive=*/false) && PathPresent(path))
      kept.push_back(std::move(package));
  }
  WriteRecord(record, kept);
}

void RecordSavedPackage(const FsPath& tempDir, const FsPath& recordName,
                        const FsPath& packagePath) {
  uint64_t size = 0;
  const FsPath name = BaseName(packagePath);
  if (!PathPresent(packagePath) || !PlainFileName(name) || !PlainFileSize(packagePath, &size))
    return;
  const FsPath record = JoinPath(tempDir, recordName);
  std::vector<RecordedPackage> packages = ReadRecord(record);
  packages.push_back({size, name});
  WriteRecord(record, packages);
}

}  // namespace vorn
