#include "chrome/installer/setup/auto_update/package_download_win.h"

#include <windows.h>

#include <aclapi.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "chrome/installer/setup/auto_update/answer_verify_win.h"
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
  // DELETE, so that the complete file can take the package's name through
  // this handle.
  constexpr DWORD kAccess = GENERIC_READ | GENERIC_WRITE | DELETE;
  ScopedFileHandle file(CreateFileW(AsWide(path), kAccess, 0, nullptr, OPEN_ALWAYS,
                                    FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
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
  file.Reset(CreateFileW(AsWide(path), kAccess, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                         nullptr));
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

// Writes or reads at `offset`, whatever the file pointer says: the body's
// writer and the thread that hashes the bytes kept from an earlier run use
// the one handle at once. (I/O on a handle opened without overlapped I/O is
// serialised by the system.)
bool WriteAllAt(HANDLE file, uint64_t offset, const uint8_t* data, size_t size) {
  while (size != 0) {
    OVERLAPPED at = {};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD written = 0;
    const DWORD piece = static_cast<DWORD>(std::min<size_t>(size, 1u << 20));
    if (!::WriteFile(file, data, piece, &written, &at) || written == 0)
      return false;
    data += written;
    offset += written;
    size -= written;
  }
  return true;
}

bool ReadAt(HANDLE file, uint64_t offset, uint8_t* data, DWORD size, DWORD* read) {
  OVERLAPPED at = {};
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return ::ReadFile(file, data, size, read, &at) != FALSE;
}

// Where the body's bytes go on their way to the partial file: the network
// thread copies each piece into a block, and a thread of its own writes the
// blocks in order and, when asked, feeds them to SHA-256, so that neither
// the file system nor the hash holds up the reads from the connection.
// Before that, the same thread can hash the bytes an earlier run left in
// the file, read back from it. The digest is of exactly the bytes written
// through `file` (and of the kept bytes as they were read from it): the
// file is open without any sharing, so no other process changes it.
class BodyWriter {
 public:
  BodyWriter(HANDLE file, bool hash) : file_(file), hashing_(hash) {
    for (auto& block : blocks_)
      free_.push_back(&block);
    thread_ = std::thread([this] { Run(); });
  }
  ~BodyWriter() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  BodyWriter(const BodyWriter&) = delete;
  BodyWriter& operator=(const BodyWriter&) = delete;

  // The file's first `size` bytes are hashed before the bytes appended.
  void HashKeptBytes(uint64_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    kept_ = hashing_ ? size : 0;
  }
  // Queues a copy of the bytes, to be written at `offset` on; false when an
  // earlier write failed.
  bool Append(uint64_t offset, const uint8_t* data, size_t size) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (size != 0 && !failed_) {
      if (filling_ == nullptr) {
        changed_.wait(lock, [this] { return !free_.empty(); });
        filling_ = free_.front();
        free_.pop_front();
        filling_->offset = offset;
        filling_->size = 0;
      }
      const size_t piece = std::min(size, kBlockSize - filling_->size);
      std::memcpy(filling_->bytes.data() + filling_->size, data, piece);
      filling_->size += piece;
      data += piece;
      offset += piece;
      size -= piece;
      if (filling_->size == kBlockSize)
        QueueFilling();
    }
    return !failed_;
  }
  // Waits until every byte queued is written (and hashed); false when a
  // write failed.
  bool Flush() {
    std::unique_lock<std::mutex> lock(mutex_);
    QueueFilling();
    changed_.wait(lock, [this] { return queued_.empty() && !busy_ && kept_ == 0; });
    return !failed_;
  }
  // The file's bytes were dropped: whatever is queued goes unwritten, and
  // the hash starts again from no bytes.
  void Forget() {
    std::unique_lock<std::mutex> lock(mutex_);
    if (filling_ != nullptr) {
      free_.push_back(filling_);
      filling_ = nullptr;
    }
    while (!queued_.empty()) {
      free_.push_back(queued_.front());
      queued_.pop_front();
    }
    kept_ = 0;
    cancelKept_ = true;
    changed_.wait(lock, [this] { return !busy_; });
    cancelKept_ = false;
    hashFailed_ = false;
    hashed_ = 0;
    Sha256Digest unused;
    (void)hash_.Finish(&unused);
  }
  // The size and SHA-256 of the bytes written since the last Forget, once
  // they are all written; false when a write or the hash failed.
  bool Digest(uint64_t* size, Sha256Digest* digest) {
    if (!Flush())
      return false;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!hashing_ || hashFailed_ || !hash_.Finish(digest))
      return false;
    *size = hashed_;
    return true;
  }
  bool failed() {
    std::lock_guard<std::mutex> lock(mutex_);
    return failed_;
  }

 private:
  static constexpr size_t kBlockSize = 256 * 1024;
  struct Block {
    std::vector<uint8_t> bytes = std::vector<uint8_t>(kBlockSize);
    uint64_t offset = 0;
    size_t size = 0;
  };

  // With the lock held.
  void QueueFilling() {
    if (filling_ == nullptr)
      return;
    if (filling_->size == 0) {
      free_.push_back(filling_);
    } else {
      queued_.push_back(filling_);
    }
    filling_ = nullptr;
    changed_.notify_all();
  }

  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      changed_.wait(lock, [this] { return stopping_ || kept_ != 0 || !queued_.empty(); });
      if (stopping_)
        return;
      busy_ = true;
      if (kept_ != 0) {
        const uint64_t size = std::exchange(kept_, 0);
        lock.unlock();
        const bool hashed = HashFileStart(size);
        lock.lock();
        if (!cancelKept_) {
          hashFailed_ = hashFailed_ || !hashed;
          hashed_ += size;
        }
      } else {
        Block* block = queued_.front();
        queued_.pop_front();
        const bool previouslyFailed = failed_;
        lock.unlock();
        bool written = !previouslyFailed &&
                       WriteAllAt(file_, block->offset, block->bytes.data(), block->size);
        bool hashed = !written || !hashing_ || hash_.Add(block->bytes.data(), block->size);
        lock.lock();
        failed_ = failed_ || !written;
        hashFailed_ = hashFailed_ || !hashed;
        if (written)
          hashed_ += block->size;
        free_.push_back(block);
      }
      busy_ = false;
      changed_.notify_all();
    }
  }

  // Hashes the file's first `size` bytes, read from it; stops early (the
  // result then unused) when Forget asks.
  bool HashFileStart(uint64_t size) {
    std::vector<uint8_t> buffer(kBlockSize);
    for (uint64_t offset = 0; offset < size;) {
      if (cancelKept_.load())
        return false;
      DWORD read = 0;
      const DWORD want = static_cast<DWORD>(std::min<uint64_t>(size - offset, kBlockSize));
      if (!ReadAt(file_, offset, buffer.data(), want, &read) || read != want ||
          !hash_.Add(buffer.data(), read)) {
        return false;
      }
      offset += read;
    }
    return true;
  }

  static constexpr size_t kBlocks = 4;
  HANDLE file_;
  const bool hashing_;
  Sha256Stream hash_;
  std::mutex mutex_;
  std::condition_variable changed_;
  Block blocks_[kBlocks];
  std::deque<Block*> free_;
  std::deque<Block*> queued_;
  Block* filling_ = nullptr;
  uint64_t kept_ = 0;     // kept bytes still to hash
  uint64_t hashed_ = 0;   // bytes hashed (kept and written)
  std::atomic<bool> cancelKept_{false};
  bool busy_ = false;
  bool failed_ = false;   // a write failed
  bool hashFailed_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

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
  // dropped and it stays empty. With `hash`, the SHA-256 of the body is
  // computed as its bytes are written (the kept ones read back once, now).
  bool Open(PartialBodyRecord* continued, bool hash) {
    data_ = OpenPrivateFile(dataPath_);
    record_ = OpenPrivateFile(recordPath_);
    if (!data_.IsValid() || !record_.IsValid())
      return false;
    writer_.emplace(data_.Get(), hash);
    uint64_t held = 0;
    PartialBodyRecord record;
    if (FileSize(data_.Get(), &held) && held != 0 && ReadRecord(&record) && record.url == url_ &&
        held < record.totalLength && CutTo(data_.Get(), held)) {
      *continued = record;
      size_ = held;
      writer_->HashKeptBytes(held);
      return true;
    }
    return Clear();
  }

  // Every byte written; false when a write failed.
  bool Flush() { return !writer_ || writer_->Flush(); }
  // The size and SHA-256 of the bytes in the file, as they were written
  // (and read back); false when they were not hashed.
  bool Digest(uint64_t* size, Sha256Digest* digest) {
    return writer_ && writer_->Digest(size, digest) && *size == size_;
  }

  // Gives the complete file the name `path` through its own handle, which
  // stays open without sharing meanwhile; false when that failed.
  bool Rename(const FsPath& path) {
    if (!Flush())
      return false;
    std::vector<uint8_t> buffer(sizeof(FILE_RENAME_INFO) + path.size() * sizeof(char16_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(path.size() * sizeof(char16_t));
    std::memcpy(info->FileName, path.data(), path.size() * sizeof(char16_t));
    return SetFileInformationByHandle(data_.Get(), FileRenameInfo, info,
                                      static_cast<DWORD>(buffer.size())) != FALSE;
  }
  // The file's identity, to know the file held next is this one.
  bool Identity(BY_HANDLE_FILE_INFORMATION* info) {
    return GetFileInformationByHandle(data_.Get(), info) != FALSE;
  }

  // Closes both files and removes them.
  void Remove() {
    Close();
    RemovePath(dataPath_, /*recursive=*/false);
    RemovePath(recordPath_, /*recursive=*/false);
  }

  void Close() {
    writer_.reset();
    data_.Reset();
    record_.Reset();
  }

  const FsPath& dataPath() const { return dataPath_; }
  // Bytes that arrived could not be written (a full disk, say).
  bool writeFailed() { return writer_ && !writer_->Flush(); }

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
           (!text ||
            WriteAllAt(record_.Get(), 0, reinterpret_cast<const uint8_t*>(text->data()),
                       text->size()));
  }
  bool Append(const uint8_t* data, size_t size) override {
    if (!writer_->Append(size_, data, size))
      return false;
    size_ += size;
    return true;
  }
  bool Clear() override {
    writer_->Forget();
    size_ = 0;
    return CutTo(data_.Get(), 0) && CutTo(record_.Get(), 0);
  }

 private:
  bool ReadRecord(PartialBodyRecord* record) {
    std::string text(kMaxPartialBodyRecordSize + 1, '\0');
    DWORD read = 0;
    if (!ReadAt(record_.Get(), 0, reinterpret_cast<uint8_t*>(&text[0]),
                static_cast<DWORD>(text.size()), &read)) {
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
  std::optional<BodyWriter> writer_;
  uint64_t size_ = 0;
};

bool SameFile(const BY_HANDLE_FILE_INFORMATION& a, const BY_HANDLE_FILE_INFORMATION& b) {
  return a.dwVolumeSerialNumber == b.dwVolumeSerialNumber &&
         a.nFileIndexHigh == b.nFileIndexHigh && a.nFileIndexLow == b.nFileIndexLow;
}

}  // namespace

bool HeldPackage::Identity(BY_HANDLE_FILE_INFORMATION* info) const {
  return IsHeld() && GetFileInformationByHandle(file_.Get(), info) != FALSE;
}

bool HeldPackage::Size(uint64_t* size) const {
  return IsHeld() && FileSize(file_.Get(), size);
}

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
                                uint32_t bodyLimit,
                                bool hashBody) {
  DownloadOutcome outcome;
  // The body goes to the job's partial file as it arrives, so that an
  // interrupted download (a broken connection, a stop, a closed window)
  // keeps its bytes for the next attempt or the next run.
  const std::u16string name = PackageFileName(offer.downloadUrl);
  PartialDownload partial(tempDir, job, offer.downloadUrl);
  PartialBodyRecord continued;
  if (!partial.Open(&continued, hashBody)) {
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
    const bool writeFailed = partial.writeFailed();
    // Longer than the signed package: not the package, and not left
    // behind under its name by an earlier run either.
    if (request.bodyTooLong && !name.empty())
      RemovePath(JoinPath(tempDir, name), /*recursive=*/false);
    // Bytes that can be continued stay for the next run, the others go
    // (a body past the limit clears them).
    if (request.resumeValidator.empty() || partial.Size() == 0) {
      partial.Remove();
    }
    outcome.result = writeFailed ? job.saveFailed : job.downloadFailed;
    outcome.tooLong = request.bodyTooLong;
    return outcome;
  }
  const uint64_t saved = partial.Size();
  if (!partial.Flush()) {
    partial.Remove();
    outcome.result = job.saveFailed;
    return outcome;
  }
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
  PackageDigest digest;
  const bool hashed = hashBody && partial.Digest(&digest.size, &digest.sha256);
  BY_HANDLE_FILE_INFORMATION written = {};
  if (saved == 0 || !partial.Identity(&written) || !partial.Rename(outcome.packagePath)) {
    partial.Remove();
    outcome.result = job.saveFailed;
    return outcome;
  }
  // From its creation until here the file was open without any sharing;
  // from the hold on it is open with only reading shared, until the
  // process that runs it has ended. Between the two handles no writer can
  // stay: the hold's open fails while another handle may write, and a
  // handle that may write cannot be opened while the hold stands. The
  // moment between them is the one the system leaves, since the package's
  // process cannot start while this process has the file open for
  // writing; only a program with this user's rights over the temporary
  // folder could write to the file then (and it could as well change the
  // updater). The hold is of the same file (the same volume and file
  // index, one name) and of the size written, or the digest is not used.
  partial.Close();
  if (outcome.held.Hold(outcome.packagePath)) {
    BY_HANDLE_FILE_INFORMATION held = {};
    uint64_t size = 0;
    if (hashed && outcome.held.Identity(&held) && SameFile(held, written) &&
        held.nNumberOfLinks == 1 && outcome.held.Size(&size) && size == saved) {
      outcome.digest = digest;
    }
  }
  partial.Remove();
  return outcome;
}

}  // namespace vorn
