#include "chrome/installer/sfx/cabinet_unpack_win.h"

#include <windows.h>

#include <fcntl.h>
#include <fdi.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "chrome/installer/sfx/entry_name.h"
#include "support/crash_points_win.h"
#include "support/scoped_handle_win.h"
#include "support/text.h"
#include "support/text_win.h"

namespace vorn::sfx {
namespace {

// One file FDI works on: the package's own file seen through the payload
// window (the cabinet), or an output file the notify callback created.
struct Stream {
  HANDLE file = INVALID_HANDLE_VALUE;
  uint64_t base = 0;   // window start inside the file (cabinet only)
  uint64_t limit = 0;  // window size (cabinet only)
  uint64_t position = 0;
  bool cabinet = false;
};

// FDI's file callbacks carry no context: the one run of this program keeps
// it here.
struct Run {
  std::wstring packagePath;
  PayloadRange payload;
  std::wstring folder;   // full path, no trailing separator
  bool writing = false;  // second pass: files are written
  UnpackOutcome failure;
  std::vector<std::wstring> createdFiles;
  std::vector<std::wstring> createdFolders;
  // The folders of the tree, held open without delete sharing from their
  // creation to the end of the run: nobody can rename or replace one (by a
  // link elsewhere, say) while files are written into it.
  std::vector<ScopedFileHandle> heldFolders;
  // Everything is created readable and writable by this user alone (the
  // tree's folder has that access list, protected; what is inside inherits
  // it); the updater's moves give what it places the access of its new
  // folder.
  SECURITY_ATTRIBUTES* privateAccess = nullptr;
  // Output files open right now: FDI may give up on a damaged cabinet
  // without closing the file it was writing.
  std::vector<Stream*> openOutputs;
};
Run* run = nullptr;

void Fail(StubExit exit, std::string message) {
  if (run->failure.exit == kStubOk)
    run->failure = UnpackOutcome{exit, std::move(message)};
}

std::string Utf8(const std::wstring& text) {
  return vorn::EncodeUtf8(vorn::ToUtf16(text));
}

std::string ErrorText(DWORD error) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, " (error %lu)", static_cast<unsigned long>(error));
  return buffer;
}

FNALLOC(Allocate) {
  return HeapAlloc(GetProcessHeap(), 0, cb);
}

FNFREE(Free) {
  HeapFree(GetProcessHeap(), 0, pv);
}

// FDI opens only cabinets through this callback, and the only cabinet is
// the payload inside our own file, whatever name FDI builds for it.
FNOPEN(OpenCabinet) {
  (void)pszFile;
  (void)oflag;
  (void)pmode;
  HANDLE file = CreateFileW(run->packagePath.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return -1;
  auto* stream = new Stream;
  stream->file = file;
  stream->base = run->payload.offset;
  stream->limit = run->payload.size;
  stream->cabinet = true;
  return reinterpret_cast<INT_PTR>(stream);
}

FNREAD(Read) {
  auto* stream = reinterpret_cast<Stream*>(hf);
  if (stream->position >= stream->limit)
    return 0;
  if (cb > stream->limit - stream->position)
    cb = static_cast<UINT>(stream->limit - stream->position);
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(stream->base + stream->position);
  DWORD got = 0;
  if (!SetFilePointerEx(stream->file, at, nullptr, FILE_BEGIN) ||
      !ReadFile(stream->file, pv, cb, &got, nullptr))
    return static_cast<UINT>(-1);
  stream->position += got;
  return got;
}

FNWRITE(Write) {
  auto* stream = reinterpret_cast<Stream*>(hf);
  DWORD written = 0;
  if (stream->cabinet ||
      !vorn::Mutated(WriteFile(stream->file, pv, cb, &written, nullptr) != 0) || written != cb) {
    Fail(kStubWriteFailed, "cannot write an unpacked file" + ErrorText(GetLastError()));
    return static_cast<UINT>(-1);
  }
  return written;
}

FNCLOSE(Close) {
  auto* stream = reinterpret_cast<Stream*>(hf);
  std::vector<Stream*>& open = run->openOutputs;
  for (auto it = open.begin(); it != open.end(); ++it) {
    if (*it == stream) {
      open.erase(it);
      break;
    }
  }
  BOOL closed = CloseHandle(stream->file);
  delete stream;
  return closed ? 0 : -1;
}

FNSEEK(Seek) {
  auto* stream = reinterpret_cast<Stream*>(hf);
  if (!stream->cabinet)
    return -1;  // FDI writes output files front to back
  int64_t target;
  switch (seektype) {
    case SEEK_SET:
      target = dist;
      break;
    case SEEK_CUR:
      target = static_cast<int64_t>(stream->position) + dist;
      break;
    case SEEK_END:
      target = static_cast<int64_t>(stream->limit) + dist;
      break;
    default:
      return -1;
  }
  if (target < 0 || target > INT32_MAX)
    return -1;
  stream->position = static_cast<uint64_t>(target);
  return static_cast<LONG>(target);
}

// The stored name as UTF-16: UTF-8 when the entry says so, else the
// system's 8-bit code page (ASCII either way).
bool DecodeName(const char* name, USHORT attributes, std::wstring* out) {
  UINT codePage = (attributes & _A_NAME_IS_UTF) ? CP_UTF8 : CP_ACP;
  int size = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, name, -1, nullptr, 0);
  if (size <= 1)
    return false;
  out->assign(size - 1, L'\0');
  MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, name, -1, out->data(), size);
  for (wchar_t& c : *out) {
    if (c == L'/')
      c = L'\\';
  }
  return true;
}

// Opens the folder this run just created and keeps it open (Run's
// heldFolders); false unless it is a folder and no link.
bool HoldNewFolder(const std::wstring& path) {
  ScopedFileHandle held(CreateFileW(path.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                    nullptr));
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!held.IsValid() || !GetFileInformationByHandle(held.Get(), &info) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT))
    return false;
  run->heldFolders.push_back(std::move(held));
  return true;
}

bool CreatedByThisRun(const std::wstring& path) {
  for (const std::wstring& folder : run->createdFolders) {
    if (CompareStringOrdinal(folder.c_str(), -1, path.c_str(), -1, TRUE) == CSTR_EQUAL)
      return true;
  }
  return false;
}

// A folder of the tree: made by this run, now or before. Anything else at
// its place (a folder or link someone made in the new folder meanwhile) is
// refused.
bool CreateTreeFolder(const std::wstring& path) {
  if (vorn::Mutated(CreateDirectoryW(path.c_str(), run->privateAccess) != 0)) {
    run->createdFolders.push_back(path);
    if (HoldNewFolder(path))
      return true;
    Fail(kStubFolderExists, "a folder of the tree was replaced while it was being made");
    return false;
  }
  const DWORD error = GetLastError();
  if (error == ERROR_ALREADY_EXISTS && CreatedByThisRun(path))
    return true;
  if (error == ERROR_ALREADY_EXISTS)
    Fail(kStubFolderExists, "something the package did not make stands in its new folder");
  SetLastError(error);
  return false;
}

// A missing parent of the -d folder; one that exists is fine.
bool CreateParentFolder(const std::wstring& path) {
  if (vorn::Mutated(CreateDirectoryW(path.c_str(), nullptr) != 0)) {
    run->createdFolders.push_back(path);
    return true;
  }
  DWORD error = GetLastError();
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
    return true;
  SetLastError(error);
  return false;
}

// Length of the part of a full path that names no folder to create: "C:\"
// or "\\server\share\".
size_t RootLength(const std::wstring& path) {
  if (path.size() >= 2 && path[1] == L':')
    return path.size() > 2 ? 3 : 2;
  size_t separators = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] == L'\\' && ++separators == 4)
      return i + 1;
  }
  return path.size();
}

// Creates every folder of the full path `path` whose name ends at or after
// index `from`, with `create`.
bool CreateFolders(const std::wstring& path, size_t from, bool (*create)(const std::wstring&)) {
  for (size_t i = from; i <= path.size(); ++i) {
    if ((i == path.size() || path[i] == L'\\') && i > 0 && path[i - 1] != L'\\' &&
        !create(path.substr(0, i)))
      return false;
  }
  return true;
}

// Creates the folder the tree is written into, which must be new: an
// existing folder, or a link (junction, symbolic link) standing at its
// place, is refused, so that nobody who could prepare that path beforehand
// (another user of a shared temporary folder) owns it, has planted files in
// it or points it elsewhere. Missing parents are created. The new folder is
// then held open without delete sharing, so that it cannot be renamed or
// replaced while the tree is written; `held` owns that handle.
bool CreateTargetFolder(ScopedFileHandle* held) {
  const std::wstring& folder = run->folder;
  const size_t root = RootLength(folder);
  const size_t last = folder.rfind(L'\\');
  if (last != std::wstring::npos && last >= root &&
      !CreateFolders(folder.substr(0, last), root, CreateParentFolder)) {
    Fail(kStubWriteFailed, "cannot create the folder's parent" + ErrorText(GetLastError()));
    return false;
  }
  if (!vorn::Mutated(CreateDirectoryW(folder.c_str(), run->privateAccess) != 0)) {
    const DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS)
      Fail(kStubFolderExists, "the -d folder exists already (a folder, file or link); the "
                              "package unpacks only into a new folder of its own");
    else
      Fail(kStubWriteFailed, "cannot create the folder" + ErrorText(error));
    return false;
  }
  run->createdFolders.push_back(folder);
  held->Reset(CreateFileW(folder.c_str(), FILE_LIST_DIRECTORY | FILE_READ_ATTRIBUTES,
                          FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  BY_HANDLE_FILE_INFORMATION info = {};
  if (!held->IsValid() || !GetFileInformationByHandle(held->Get(), &info) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ||
      (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
    Fail(kStubFolderExists, "the new -d folder was replaced while it was being made");
    return false;
  }
  return true;
}

INT_PTR OpenOutput(PFDINOTIFICATION info) {
  std::wstring name;
  if (!DecodeName(info->psz1, info->attribs, &name)) {
    Fail(kStubRefusedEntry, "refused an entry whose name is not valid text");
    return -1;
  }
  EntryNameCheck check = CheckEntryName(Utf8(name));
  if (check != EntryNameCheck::kOk) {
    Fail(kStubRefusedEntry,
         "refused entry \"" + Utf8(name) + "\": " + DescribeEntryNameCheck(check));
    return -1;
  }
  if (!run->writing)
    return 0;  // first pass: names only, skip the data
  std::wstring path = run->folder + L"\\" + name;
  size_t lastSeparator = path.rfind(L'\\');
  if (!CreateFolders(path.substr(0, lastSeparator), run->folder.size() + 1, CreateTreeFolder)) {
    Fail(kStubWriteFailed,
         "cannot create the folder of \"" + Utf8(name) + "\"" + ErrorText(GetLastError()));
    return -1;
  }
  // Every file is new: one that is there already was put there by someone
  // else (or the cabinet names it twice) and is refused, never written over.
  // FILE_FLAG_OPEN_REPARSE_POINT: a link at its place is not followed.
  HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    const DWORD error = GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS)
      Fail(kStubFolderExists, "\"" + Utf8(name) + "\" exists already in the new folder");
    else
      Fail(kStubWriteFailed, "cannot create \"" + Utf8(name) + "\"" + ErrorText(error));
    return -1;
  }
  vorn::AfterMutation();
  run->createdFiles.push_back(path);
  auto* stream = new Stream;
  stream->file = file;
  run->openOutputs.push_back(stream);
  return reinterpret_cast<INT_PTR>(stream);
}

// Test builds only: VORN_STUB_SKIP_FLUSH=1 leaves the flush out, so that
// tools/bench/update_benchmark.py can show what it costs.
bool SkipsFlushForBenchmark() {
#if defined(VORN_CRASH_POINTS)
  wchar_t value[4];
  return GetEnvironmentVariableW(L"VORN_STUB_SKIP_FLUSH", value, 4) == 1 && value[0] == L'1';
#else
  return false;
#endif
}

// Gives the file its stored time and attributes (all but read-only),
// flushes it to disk and closes it.
INT_PTR FinishOutput(PFDINOTIFICATION info) {
  auto* stream = reinterpret_cast<Stream*>(info->hf);
  FILETIME local, utc;
  if (DosDateTimeToFileTime(info->date, info->time, &local) &&
      LocalFileTimeToFileTime(&local, &utc))
    vorn::Mutated(SetFileTime(stream->file, nullptr, nullptr, &utc) != 0);
  // On disk before the package says it is done: the updater moves the
  // files into the browser's folder by renames, which the file system may
  // keep through a power loss while it drops data still cached.
  if (!SkipsFlushForBenchmark() && !vorn::Mutated(FlushFileBuffers(stream->file) != 0)) {
    Fail(kStubWriteFailed, "cannot write an unpacked file to disk" + ErrorText(GetLastError()));
    return -1;
  }
  std::wstring name;
  Close(info->hf);
  // Not the read-only mark: what is unpacked is moved into the browser's
  // folder, where a read-only file could not be replaced by a later update.
  constexpr USHORT kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE;
  if ((info->attribs & kKept) && DecodeName(info->psz1, info->attribs, &name))
    vorn::Mutated(
        SetFileAttributesW((run->folder + L"\\" + name).c_str(), info->attribs & kKept) != 0);
  return TRUE;
}

FNFDINOTIFY(Notify) {
  switch (fdint) {
    case fdintCOPY_FILE:
      return OpenOutput(pfdin);
    case fdintCLOSE_FILE_INFO:
      return FinishOutput(pfdin);
    case fdintNEXT_CABINET:
    case fdintPARTIAL_FILE:
      // A package is one cabinet: an entry continued in another one means
      // the payload is not the cabinet it should be.
      Fail(kStubBadPackage, "the cabinet continues in another cabinet");
      return -1;
    default:
      return 0;
  }
}

std::string DescribeFdiError(const ERF& error) {
  switch (error.erfOper) {
    case FDIERROR_NOT_A_CABINET:
    case FDIERROR_CABINET_NOT_FOUND:
      return "the payload is not a cabinet";
    case FDIERROR_UNKNOWN_CABINET_VERSION:
      return "the cabinet has an unknown version";
    case FDIERROR_CORRUPT_CABINET:
    case FDIERROR_BAD_COMPR_TYPE:
    case FDIERROR_MDI_FAIL:
    case FDIERROR_RESERVE_MISMATCH:
      return "the cabinet is truncated or damaged";
    case FDIERROR_ALLOC_FAIL:
      return "out of memory";
    case FDIERROR_TARGET_FILE:
      return "cannot write an unpacked file";
    default:
      return "the cabinet cannot be unpacked (FDI error " + std::to_string(error.erfOper) + ")";
  }
}

// One pass over the cabinet; false with run->failure set when it failed.
bool Pass(HFDI fdi, const ERF& error) {
  // FDI opens cabinet directory + cabinet name through OpenCabinet, which
  // ignores both: any names do.
  char cabinetName[] = "payload.cab";
  char cabinetDir[] = "";
  if (FDICopy(fdi, cabinetName, cabinetDir, 0, Notify, nullptr, nullptr))
    return run->failure.exit == kStubOk;
  if (run->failure.exit == kStubOk) {
    StubExit exit = error.erfOper == FDIERROR_TARGET_FILE || error.erfOper == FDIERROR_ALLOC_FAIL
                        ? kStubWriteFailed
                        : kStubBadPackage;
    Fail(exit, DescribeFdiError(error));
  }
  return false;
}

// Removes what this run created, newest first.
void RollBack() {
  while (!run->openOutputs.empty())
    Close(reinterpret_cast<INT_PTR>(run->openOutputs.back()));
  run->heldFolders.clear();
  for (auto it = run->createdFiles.rbegin(); it != run->createdFiles.rend(); ++it) {
    SetFileAttributesW(it->c_str(), FILE_ATTRIBUTE_NORMAL);
    DeleteFileW(it->c_str());
  }
  for (auto it = run->createdFolders.rbegin(); it != run->createdFolders.rend(); ++it)
    RemoveDirectoryW(it->c_str());
}

// The security of the tree's folder: one entry, full access for the user
// this program runs as, handed down to everything inside, and protected
// from what the parent folder hands down.
class PrivateAccess {
 public:
  bool Make() {
    ScopedKernelHandle token;
    HANDLE raw = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &raw))
      return false;
    token.Reset(raw);
    DWORD size = 0;
    GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
    user_.resize(size);
    if (size == 0 || !GetTokenInformation(token.Get(), TokenUser, user_.data(), size, &size))
      return false;
    PSID sid = reinterpret_cast<TOKEN_USER*>(user_.data())->User.Sid;
    acl_.resize(sizeof(ACL) + sizeof(ACCESS_ALLOWED_ACE) + GetLengthSid(sid));
    auto* acl = reinterpret_cast<ACL*>(acl_.data());
    if (!InitializeAcl(acl, static_cast<DWORD>(acl_.size()), ACL_REVISION) ||
        !AddAccessAllowedAceEx(acl, ACL_REVISION, OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE,
                               FILE_ALL_ACCESS, sid) ||
        !InitializeSecurityDescriptor(&descriptor_, SECURITY_DESCRIPTOR_REVISION) ||
        !SetSecurityDescriptorDacl(&descriptor_, TRUE, acl, FALSE) ||
        !SetSecurityDescriptorControl(&descriptor_, SE_DACL_PROTECTED, SE_DACL_PROTECTED))
      return false;
    attributes_.nLength = sizeof(attributes_);
    attributes_.lpSecurityDescriptor = &descriptor_;
    attributes_.bInheritHandle = FALSE;
    return true;
  }
  SECURITY_ATTRIBUTES* Get() { return &attributes_; }

 private:
  std::vector<uint8_t> user_;
  std::vector<uint8_t> acl_;
  SECURITY_DESCRIPTOR descriptor_ = {};
  SECURITY_ATTRIBUTES attributes_ = {};
};

std::wstring FullPath(const std::wstring& path) {
  DWORD size = GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
  if (size == 0)
    return {};
  std::wstring full(size, L'\0');
  size = GetFullPathNameW(path.c_str(), size, full.data(), nullptr);
  full.resize(size);
  while (full.size() > 3 && full.back() == L'\\')
    full.pop_back();
  return full;
}

}  // namespace

UnpackOutcome UnpackCabinet(const std::wstring& packagePath,
                            const PayloadRange& payload,
                            const std::wstring& folder) {
  Run state;
  state.packagePath = packagePath;
  state.payload = payload;
  state.folder = FullPath(folder);
  run = &state;
  if (state.folder.empty()) {
    run = nullptr;
    return UnpackOutcome{kStubBadArguments, "the -d folder is not a valid path"};
  }
  if (state.folder.back() == L'\\')
    state.folder.pop_back();  // a drive's root: names are joined with '\'
  ERF error = {};
  HFDI fdi = FDICreate(Allocate, Free, OpenCabinet, Read, Write, Close, Seek, cpuUNKNOWN, &error);
  if (!fdi) {
    run = nullptr;
    return UnpackOutcome{kStubWriteFailed, "cannot start the cabinet reader"};
  }
  PrivateAccess privateAccess;
  if (!privateAccess.Make()) {
    FDIDestroy(fdi);
    run = nullptr;
    return UnpackOutcome{kStubWriteFailed, "cannot make the access list of the new folder"};
  }
  state.privateAccess = privateAccess.Get();
  // Every name is checked before anything is written, the folder included.
  bool ok = Pass(fdi, error);
  ScopedFileHandle heldFolder;
  if (ok) {
    state.writing = true;
    ok = CreateTargetFolder(&heldFolder) && Pass(fdi, error);
  }
  FDIDestroy(fdi);
  heldFolder.Reset();  // the roll-back may have to remove the folder
  state.heldFolders.clear();
  if (!ok)
    RollBack();
  run = nullptr;
  return ok ? UnpackOutcome{} : state.failure;
}

}  // namespace vorn::sfx
