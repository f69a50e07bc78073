#include "chrome/installer/setup/auto_update/package_download_win.h"

#include <windows.h>

#include <aclapi.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "chrome/installer/setup/auto_update/request_stop_win.h"
#include "http/partial_body_record.h"
#include "support/busy_retry_win.h"
#include "support/files_win.h"
#include "support/text_win.h"

namespace vorn {

namespace {

// The owners this process gives what it creates: its user, and the owner
// its token sets on new objects (the Administrators group when an
// administrator runs elevated).
bool IsOwnOwner(PSID owner) {
  HANDLE rawToken = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &rawToken))
    return false;
  ScopedKernelHandle token(rawToken);
  for (TOKEN_INFORMATION_CLASS kind : {TokenUser, TokenOwner}) {
    DWORD size = 0;
    GetTokenInformation(token.Get(), kind, nullptr, 0, &size);
    if (size == 0)
      continue;
    std::vector<uint8_t> buffer(size);
    if (!GetTokenInformation(token.Get(), kind, buffer.data(), size, &size))
      continue;
    PSID sid = kind == TokenUser ? reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid
                                 : reinterpret_cast<TOKEN_OWNER*>(buffer.data())->Owner;
    if (EqualSid(sid, owner))
      return true;
  }
  return false;
}

// Whether the open file belongs to the user this process runs as. Where the
// temporary folder is shared (a run as SYSTEM, C:\Windows\Temp), another
// user could have put bytes and a record there for the updater to continue.
bool IsOwnedByThisUser(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                      nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  ScopedHandle<LocalMemoryTraits<PSECURITY_DESCRIPTOR>> held(descriptor);
  return owner != nullptr && IsOwnOwner(owner);
}

// Opens `path` for reading and writing with nothing shared, so that no other
// process can change the file while the download uses it; a file that is
// not a plain file with a single name (a directory, a link, a file with a
// second hard link that would write through to another name) or that
// another user owns is removed and made anew.
ScopedFileHandle OpenPrivateFile(const FsPath& path) {
  ScopedFileHandle file(CreateFileW(AsWide(path), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_ALWAYS, FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (file.IsValid()) {
    BY_HANDLE_FILE_INFORMATION info = {};
    if (GetFileInformationByHandle(file.Get(), &info) &&
        !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
        info.nNumberOfLinks == 1 && IsOwnedByThisUser(file.Get())) {
      return file;
    }
    file.Reset();
  }
  RemovePath(path, /*recursive=*/false);
  file.Reset(CreateFileW(AsWide(path), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_ATTRIBUTE_NORMAL, nullptr));
  return file;
}

bool FileSize(HANDLE file, uint64_t* size) {
  LARGE_INTEGER value = {};
  if (!GetFileSizeEx(file, &value) || value.QuadPart < 0)
    return false;
  *size = static_cast<uint64_t>(value.QuadPart);
  return true;
}

// Cuts the file to `size` bytes, with the file pointer at its end.
bool CutTo(HANDLE file, uint64_t size) {
  LARGE_INTEGER position = {};
  position.QuadPart = static_cast<LONGLONG>(size);
  return SetFilePointerEx(file, position, nullptr, FILE_BEGIN) && SetEndOfFile(file);
}

bool WriteAll(HANDLE file, const void* data, size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size != 0) {
    DWORD piece = static_cast<DWORD>(std::min<size_t>(size, 1u << 20));
    DWORD written = 0;
    if (!::WriteFile(file, bytes, piece, &written, nullptr) || written == 0)
      return false;
    bytes += written;
    size -= written;
  }
  return true;
}

// A job's unfinished download: its bytes, and beside them the record of
// what identifies them, both held open without sharing while the download
// runs. The record is believed for one thing only, whether the bytes may
// be continued; the finished package is checked as a whole.
class PartialDownload : public BodySink {
 public:
  PartialDownload(const FsPath& tempDir, const UpdateJob& job, std::u16string url)
      : dataPath_(JoinPath(tempDir, job.partialDownloadName)),
        recordPath_(dataPath_ + u".info"),
        url_(std::move(url)) {}

  // Opens both files; false when they cannot be had. `continued` receives
  // what identifies the bytes kept from an earlier run when they belong to
  // this URL and are fewer than their whole length, else the bytes are
  // dropped and it stays empty.
  bool Open(PartialBodyRecord* continued) {
    data_ = OpenPrivateFile(dataPath_);
    record_ = OpenPrivateFile(recordPath_);
    if (!data_.IsValid() || !record_.IsValid())
      return false;
    uint64_t held = 0;
    PartialBodyRecord record;
    if (FileSize(data_.Get(), &held) && held != 0 && ReadRecord(&record) && record.url == url_ &&
        held < record.totalLength && CutTo(data_.Get(), held)) {
      *continued = record;
      size_ = held;
      return true;
    }
    return Clear();
  }

  // Closes both files and removes them.
  void Remove() {
    Close();
    RemovePath(dataPath_, /*recursive=*/false);
    RemovePath(recordPath_, /*recursive=*/false);
  }

  void Close() {
    data_.Reset();
    record_.Reset();
  }

  const FsPath& dataPath() const { return dataPath_; }
  // Bytes that arrived could not be written (a full disk, say).
  bool writeFailed() const { return writeFailed_; }

  // BodySink:
  uint64_t Size() const override { return size_; }
  bool Start(const std::u16string& validator, uint64_t totalLength) override {
    // A body that cannot be continued leaves no record, and no bytes at the
    // next run; so does one whose record would not read back (a URL too
    // long for it, say): its attempts still continue it within this run.
    std::optional<std::string> text;
    if (!validator.empty()) {
      text = FormatPartialBodyRecord({url_, validator, static_cast<uint32_t>(totalLength)});
    }
    return CutTo(record_.Get(), 0) &&
           (!text || WriteAll(record_.Get(), text->data(), text->size()));
  }
  bool Append(const uint8_t* data, size_t size) override {
    if (!WriteAll(data_.Get(), data, size)) {
      writeFailed_ = true;
      return false;
    }
    size_ += size;
    return true;
  }
  bool Clear() override {
    size_ = 0;
    return CutTo(data_.Get(), 0) && CutTo(record_.Get(), 0);
  }

 private:
  bool ReadRecord(PartialBodyRecord* record) {
    std::string text(kMaxPartialBodyRecordSize + 1, '\0');
    DWORD read = 0;
    LARGE_INTEGER start = {};
    if (!SetFilePointerEx(record_.Get(), start, nullptr, FILE_BEGIN) ||
        !ReadFile(record_.Get(), &text[0], static_cast<DWORD>(text.size()), &read, nullptr)) {
      return false;
    }
    text.resize(read);
    return ParsePartialBodyRecord(text, record);
  }

  FsPath dataPath_;
  FsPath recordPath_;
  std::u16string url_;
  ScopedFileHandle data_;
  ScopedFileHandle record_;
  uint64_t size_ = 0;
  bool writeFailed_ = false;
};

}  // namespace

bool HeldPackage::Hold(const FsPath& path) {
  // A scanner that opens the fresh package for a moment blocks the open
  // only until it lets go.
  return RetryBriefCollisions([&] {
    file_.Reset(CreateFileW(AsWide(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
    return file_.IsValid();
  });
}

DownloadOutcome DownloadPackage(const UpdateOffer& offer,
                                const UpdateJob& job,
                                ProgressCallback progress,
                                const FsPath& tempDir,
                                uint32_t bodyLimit) {
  DownloadOutcome outcome;
  // The body goes to the job's partial file as it arrives, so that an
  // interrupted download (a broken connection, a stop, a closed window)
  // keeps its bytes for the next attempt or the next run.
  const std::u16string name = PackageFileName(offer.downloadUrl);
  PartialDownload partial(tempDir, job, offer.downloadUrl);
  PartialBodyRecord continued;
  if (!partial.Open(&continued)) {
    outcome.result = job.downloadFileBusy;
    return outcome;
  }
  HttpRequest request(offer.downloadUrl, progress);
  request.bodyLimit = bodyLimit;
  request.bodySink = &partial;
  request.resumeValidator = continued.validator;
  request.resumeLength = continued.totalLength;
  // Whatever status and body arrived is saved: the trust check is what
  // refuses a body that is not a signed package.
  if (!SendStoppableGet(&request, /*disableRedirects=*/false)) {
    // Longer than the signed package: not the package, and not left
    // behind under its name by an earlier run either.
    if (request.bodyTooLong && !name.empty())
      RemovePath(JoinPath(tempDir, name), /*recursive=*/false);
    // Bytes that can be continued stay for the next run, the others go
    // (a body past the limit clears them).
    if (request.resumeValidator.empty() || partial.Size() == 0) {
      partial.Remove();
    }
    outcome.result = partial.writeFailed() ? job.saveFailed : job.downloadFailed;
    outcome.tooLong = request.bodyTooLong;
    return outcome;
  }
  const uint64_t saved = partial.Size();
  partial.Close();
  if (name.empty()) {
    partial.Remove();
    outcome.result = job.noFileName;
    return outcome;
  }
  outcome.packagePath = JoinPath(tempDir, name);
  // The package an earlier run started may still be ending (Windows lets
  // go of a program's image a moment after its process has ended), and
  // scanners open a fresh program for a moment: both pass.
  RetryBriefCollisions([&] { return RemovePath(outcome.packagePath, /*recursive=*/false); });
  if (PathPresent(outcome.packagePath)) {
    partial.Remove();
    outcome.result = job.downloadFileBusy;
    return outcome;
  }
  if (saved == 0 || !MoveFileExW(AsWide(partial.dataPath()), AsWide(outcome.packagePath), 0))
    outcome.result = job.saveFailed;
  partial.Remove();
  return outcome;
}

}  // namespace vorn
