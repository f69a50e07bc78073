// The jobs' file moves on their own, against real folders: the plug-in swap
// and the portable placement, including the moves that fail half way
// because another process holds a file or works in a folder.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "chrome/installer/setup/auto_update/qx_auto_update.h"
#include "support/files_win.h"
#include "support/testing/testing_win.h"
#include "support/text.h"
#include "support/text_win.h"

namespace vorn {
namespace {

// Removes `path` and everything below it through the long-path form
// ("\\?\"), which the program's own file operations do not use; true when
// it is gone.
bool RemoveLongPath(const FsPath& path) {
  const std::wstring wide = L"\\\\?\\" + std::wstring(AsWide(path));
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES)
    return true;
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY))
    return DeleteFileW(wide.c_str()) != 0;
  WIN32_FIND_DATAW found;
  ScopedFindHandle search(FindFirstFileW((wide + L"\\*").c_str(), &found));
  if (search) {
    do {
      const std::wstring name = found.cFileName;
      if (name != L"." && name != L"..")
        RemoveLongPath(JoinPath(path, ToUtf16(name)));
    } while (FindNextFileW(search.Get(), &found));
  }
  return RemoveDirectoryW(wide.c_str()) != 0;
}

// A folder whose name is long enough that no path below it can be moved
// (the file operations refuse paths of 260 characters or more), so that a
// chosen move fails. The scratch folder's own clean-up cannot remove it
// either, so it removes itself: left in the temporary folder, it would make
// the scratch folder of a later run with the same process id impossible to
// create.
class TooLongToMove {
 public:
  explicit TooLongToMove(const FsPath& parent)
      : path_(JoinPath(parent, std::u16string(250, u'n'))) {}
  ~TooLongToMove() { EXPECT_TRUE(RemoveLongPath(path_)) << "left behind"; }
  TooLongToMove(const TooLongToMove&) = delete;
  TooLongToMove& operator=(const TooLongToMove&) = delete;
  operator const FsPath&() const { return path_; }
  const FsPath& Path() const { return path_; }

 private:
  FsPath path_;
};

// {relative name: content} of everything below `dir`, folders ending in
// '/'; a file's content as its bytes, or for a long one (the DLL) its length
// and a hash of its bytes, so that a failure reads.
using Tree = std::map<std::string, std::string>;

std::string Content(const std::string& bytes) {
  if (bytes.size() <= 64)
    return bytes;
  uint64_t hash = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : bytes)
    hash = (hash ^ c) * 1099511628211ull;
  return std::to_string(bytes.size()) + " bytes, hash " + std::to_string(hash);
}

Tree ReadTree(const FsPath& dir) {
  Tree tree;
  DirectoryWalker walker(dir, /*recursive=*/true, WalkKinds::kBoth);
  for (FsPath entry = walker.NextEntry(); !entry.empty(); entry = walker.NextEntry()) {
    std::string name = PathUtf8(entry.substr(dir.size() + 1));
    std::replace(name.begin(), name.end(), '\\', '/');
    if (walker.EntryIsDirectory())
      tree[name + "/"] = "";
    else
      tree[name] = Content(ReadWholeFile(entry));
  }
  return tree;
}

// `tree` as ReadTree gives it back.
Tree AsRead(Tree tree) {
  for (auto& entry : tree)
    entry.second = Content(entry.second);
  return tree;
}

bool WriteTree(const FsPath& dir, const Tree& tree) {
  if (!MakeDirectory(dir))
    return false;
  for (const auto& [name, bytes] : tree) {
    const FsPath path = JoinPath(dir, DecodeUtf8(name));
    const bool made = name.back() == '/' ? MakeDirectory(StripTrailingSeparators(path))
                                         : WriteWholeFile(path, bytes);
    if (!made)
      return false;
  }
  return true;
}

// The plug-in's DLL in `dir` loads and answers, as the browser would use it.
bool PluginLoads(const FsPath& dir) {
  ScopedModule module(LoadLibraryExW(AsWide(JoinPath(dir, u"pepflashplayer.dll")), nullptr, 0));
  return module.IsValid() && GetProcAddress(module.Get(), "SupportFixtureAnswer") != nullptr;
}

// The two plug-ins: both with a loadable DLL (the test library; the new one
// with bytes appended, which a loader ignores), told apart by every file.
Tree OldPlugin() {
  return {{"pepflashplayer.dll", ReadWholeFile(TestProgram(u"support_fixture_dll.dll"))},
          {"manifest.json", "old"}};
}
Tree NewPlugin() {
  return {{"pepflashplayer.dll",
           ReadWholeFile(TestProgram(u"support_fixture_dll.dll")) + "new plug-in"},
          {"manifest.json", "new"},
          {"locale/", ""},
          {"locale/en.pak", "new locale"}};
}

enum class Folder { kFlash, kNew, kOld };

// A process holding something in one of the folders while the swap runs.
struct Hold {
  const char16_t* mode;  // support_hold_file's
  Folder folder;
  const char16_t* entry;  // below the folder; empty for the folder itself
};

struct SwapCase {
  const char* name;
  std::vector<Hold> holds;
  bool oldFolderLeftOver;  // an earlier run's "PepperFlash_old" is still there
  bool swapped;            // what SwapInNewPlugin returns, and which plug-in is in place
  bool newWaits;           // "PepperFlash_new" is still there (whole)
};

// Under Wine (measured): a process's working directory blocks renaming and
// deleting its folder (error 32), as on Windows, but neither a file held
// open in a folder nor a working directory in a subfolder stops the
// folder's rename, which on Windows both do; there the rows marked "Wine
// renames" end like the rows above them where nothing moves or the new
// folder is copied.
const SwapCase kSwapCases[] = {
    {"NothingInTheWay", {}, false, true, false},
    // The DLL in use (open without write sharing): nothing moves.
    {"PluginFileHeld", {{u"open", Folder::kFlash, u"pepflashplayer.dll"}}, false, false, true},
    // The first move cannot rename "PepperFlash", and must not copy it.
    {"ProcessWorksInPluginFolder", {{u"cwd", Folder::kFlash, u""}}, false, false, true},
    // Wine renames the folder with the held file or working directory in it.
    {"ProcessWorksInPluginSubfolder", {{u"cwd", Folder::kFlash, u"sub"}}, false, true, false},
    {"OtherPluginFileHeld", {{u"open", Folder::kFlash, u"manifest.json"}}, false, true, false},
    // A left-over old folder that could not be cleared is in the way of the
    // first rename.
    {"OldFolderHeld", {{u"open", Folder::kOld, u"leftover.dat"}}, true, false, true},
    // The second move cannot rename "PepperFlash_new": it is copied whole,
    // and the source, which cannot be removed either, stays whole.
    {"ProcessWorksInNewFolder", {{u"cwd", Folder::kNew, u""}}, false, true, true},
    {"ProcessWorksInNewFolderAndHoldsAFile",
     {{u"cwd", Folder::kNew, u""}, {u"open", Folder::kNew, u"locale\\en.pak"}}, false, true,
     true},
    // ... and cannot be copied either (a file no one else may read): the old
    // plug-in is renamed back.
    {"NewFolderCannotBeCopied",
     {{u"cwd", Folder::kNew, u""}, {u"open-exclusive", Folder::kNew, u"manifest.json"}}, false,
     false, true},
    // Wine renames the new folder with the held file or working directory
    // in it.
    {"NewFileHeld", {{u"open", Folder::kNew, u"locale\\en.pak"}}, false, true, false},
    {"ProcessWorksInNewSubfolder", {{u"cwd", Folder::kNew, u"locale"}}, false, true, false},
};

class PluginSwapTest : public ::testing::TestWithParam<SwapCase> {
 protected:
  FsPath Dir(Folder folder) const {
    return folder == Folder::kFlash ? flashDir_ : folder == Folder::kNew ? newDir_ : oldDir_;
  }

  ScratchDir scratch_;
  FsPath flashDir_ = scratch_ / u"PepperFlash";
  FsPath newDir_ = scratch_ / u"PepperFlash_new";
  FsPath oldDir_ = scratch_ / u"PepperFlash_old";
};

TEST_P(PluginSwapTest, LeavesAWholePluginInPlace) {
  const SwapCase& c = GetParam();
  Tree oldPlugin = OldPlugin();
  oldPlugin["sub/"] = "";
  ASSERT_TRUE(WriteTree(flashDir_, oldPlugin));
  ASSERT_TRUE(WriteTree(newDir_, NewPlugin()));
  if (c.oldFolderLeftOver) {
    ASSERT_TRUE(WriteTree(oldDir_, {{"leftover.dat", "from before"}}));
  }
  const Tree oldLeftOver = c.oldFolderLeftOver ? ReadTree(oldDir_) : Tree();
  std::vector<std::unique_ptr<FileHolder>> holders;
  for (const Hold& hold : c.holds) {
    const FsPath dir = Dir(hold.folder);
    const FsPath path = *hold.entry ? JoinPath(dir, hold.entry) : dir;
    holders.push_back(std::make_unique<FileHolder>(hold.mode, path));
    ASSERT_TRUE(holders.back()->Holding()) << PathUtf8(path);
  }

  EXPECT_EQ(SwapInNewPlugin(flashDir_, newDir_, oldDir_), c.swapped);
  for (auto& holder : holders)
    EXPECT_EQ(holder->Release(), 0);  // so that every file can be read

  // "PepperFlash" is one whole plug-in and loads; "PepperFlash_new" is whole
  // or gone.
  EXPECT_EQ(ReadTree(flashDir_), AsRead(c.swapped ? NewPlugin() : oldPlugin));
  EXPECT_TRUE(PluginLoads(flashDir_));
  EXPECT_EQ(PathPresent(newDir_), c.newWaits);
  if (PathPresent(newDir_)) {
    EXPECT_EQ(ReadTree(newDir_), AsRead(NewPlugin()));
  }
  if (c.swapped) {
    EXPECT_EQ(ReadTree(oldDir_), AsRead(oldPlugin));
  } else if (c.oldFolderLeftOver) {
    EXPECT_EQ(ReadTree(oldDir_), AsRead(oldLeftOver));
  } else {
    EXPECT_FALSE(PathPresent(oldDir_));
  }
  // No copy is left beside them.
  EXPECT_FALSE(PathPresent(scratch_ / u"PepperFlash_copy"));
}

INSTANTIATE_TEST_SUITE_P(Faults,
                         PluginSwapTest,
                         ::testing::ValuesIn(kSwapCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PluginSwap, MissingPluginFileMovesNothing) {
  ScratchDir scratch;
  const FsPath flash = scratch / u"PepperFlash";
  const FsPath fresh = scratch / u"PepperFlash_new";
  const FsPath old = scratch / u"PepperFlash_old";
  ASSERT_TRUE(WriteTree(flash, {{"manifest.json", "old"}}));
  ASSERT_TRUE(WriteTree(fresh, NewPlugin()));
  EXPECT_FALSE(SwapInNewPlugin(flash, fresh, old));
  EXPECT_EQ(ReadTree(flash), AsRead(Tree({{"manifest.json", "old"}})));
  EXPECT_EQ(ReadTree(fresh), AsRead(NewPlugin()));
  EXPECT_FALSE(PathPresent(old));
}

// CreateFileW as Windows has it for a read-only file: opening it for
// writing is refused with access denied (Wine, run as root here, opens it).
HANDLE WINAPI OpenAsWindowsDoes(LPCWSTR path, DWORD access, DWORD share,
                                LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                                HANDLE templateFile) {
  const DWORD attributes = GetFileAttributesW(path);
  if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_READONLY) &&
      (access & (GENERIC_WRITE | FILE_WRITE_DATA))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  return CreateFileW(path, access, share, security, disposition, flags, templateFile);
}

// A read-only plug-in file is not one in use: Windows refuses to open it
// for writing (access denied) as it refuses a loaded one (sharing
// violation), and the swap must not wait for a browser forever.
TEST(PluginSwap, ReadOnlyPluginFileIsSwappedOut) {
  ScratchDir scratch;
  const FsPath flash = scratch / u"PepperFlash";
  const FsPath fresh = scratch / u"PepperFlash_new";
  const FsPath old = scratch / u"PepperFlash_old";
  ASSERT_TRUE(WriteTree(flash, OldPlugin()));
  ASSERT_TRUE(WriteTree(fresh, NewPlugin()));
  ASSERT_TRUE(SetReadOnly(JoinPath(flash, u"pepflashplayer.dll")));
  SetFileOpenerForTesting(OpenAsWindowsDoes);
  const bool swapped = SwapInNewPlugin(flash, fresh, old);
  SetFileOpenerForTesting(nullptr);
  EXPECT_TRUE(swapped);
  EXPECT_EQ(ReadTree(flash), AsRead(NewPlugin()));
  EXPECT_TRUE(PluginLoads(flash));
  EXPECT_FALSE(PathPresent(fresh));
}

// The updater of an installation in `app`, as the placement is told of it.
UpdaterFiles UpdaterIn(const FsPath& app) {
  const FsPath dir = JoinPath(app, u"Updater");
  return {dir, JoinPath(dir, u"vorn_updater.exe")};
}

TEST(PlacePortableFiles, FailedMoveWithoutNewExecutableRestoresTheOldOne) {
  ScratchDir scratch;
  const FsPath app = scratch / u"app";
  const FsPath chrome = JoinPath(app, u"chrome.exe");
  const FsPath old = JoinPath(app, u"old_chrome.exe");
  ASSERT_TRUE(MakeDirectory(app));
  ASSERT_TRUE(WriteWholeFile(chrome, "old browser"));
  // The unpacked tree sits where no entry can be moved out of it.
  const TooLongToMove extract(scratch.Path());
  ASSERT_TRUE(MakeDirectory(extract));
  ASSERT_TRUE(WriteWholeFile(JoinPath(extract.Path(), u"chrome.exe"), "new browser"));
  EXPECT_EQ(PlacePortableFiles(extract, app, chrome, old, UpdaterIn(app)), kResultPortableCopyFailed);
  EXPECT_EQ(ReadWholeFile(chrome), "old browser");
  EXPECT_FALSE(PathPresent(old));
}

// The browser runs: the new build is staged beside it. When an entry cannot
// move, nothing of the new build that the browser would take over stays.
struct StageHold {
  const char16_t* mode;   // support_hold_file's
  bool inApp;             // the held path is in the application folder, else unpacked
  const char16_t* entry;  // the held path, relative
};

struct StageCase {
  const char* name;
  std::vector<StageHold> holds;
};

const StageCase kStageCases[] = {
    // The browser holds a file the new build replaces.
    {"TargetHeld", {{u"open", true, u"chrome_elf.dll"}}},
    // The new version folder cannot be renamed (a process works in it): it
    // is copied into place and then cannot be removed, so the move fails
    // with the copy complete.
    {"VersionFolderInUse", {{u"cwd", false, u"3.0.0.0"}}},
    // ... and one of its files cannot be read: the copy stops half way.
    {"VersionFolderHalfCopied",
     {{u"cwd", false, u"3.0.0.0"}, {u"open-exclusive", false, u"3.0.0.0\\locales\\en.pak"}}},
};

class StagePortableFilesTest : public ::testing::TestWithParam<StageCase> {};

TEST_P(StagePortableFilesTest, FailedMoveUnstagesTheNewBuild) {
  const StageCase& c = GetParam();
  ScratchDir scratch;
  const FsPath app = scratch / u"app";
  const FsPath extract = scratch / u"extract";
  ASSERT_TRUE(WriteTree(app, {{"chrome.exe", "running browser"},
                              {"chrome_elf.dll", "old elf"},
                              {"2.0.0.5/", ""},
                              {"2.0.0.5/resources.pak", "running resources"},
                              {"2.0.0.9/", ""}}));
  ASSERT_TRUE(WriteTree(extract, {{"chrome.exe", "new browser"},
                                  {"chrome_elf.dll", "new elf"},
                                  {"3.0.0.0/", ""},
                                  {"3.0.0.0/resources.pak", "new resources"},
                                  {"3.0.0.0/locales/", ""},
                                  {"3.0.0.0/locales/en.pak", "new locale"}}));
  // Whatever moved before the failure goes back: the old file of the
  // build each time.
  const Tree expected = ReadTree(app);
  std::vector<std::unique_ptr<FileHolder>> holders;
  for (const StageHold& hold : c.holds) {
    const FsPath path = JoinPath(hold.inApp ? app : extract, hold.entry);
    holders.push_back(std::make_unique<FileHolder>(hold.mode, path));
    ASSERT_TRUE(holders.back()->Holding()) << PathUtf8(path);
  }

  EXPECT_EQ(StagePortableFiles(extract, app, UpdaterIn(app)), kResultPortableCopyFailedRunning);

  // The running build is as it was, and there is neither a staged
  // executable nor (any part of) the new version folder.
  EXPECT_EQ(ReadTree(app), AsRead(expected));
  for (auto& holder : holders)
    EXPECT_EQ(holder->Release(), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults,
                         StagePortableFilesTest,
                         ::testing::ValuesIn(kStageCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StagePortableFiles, NewVersionFolderThatWasThereBeforeStays) {
  // A version folder the application folder already held is no part of
  // what the failed move brought: it is not removed.
  ScratchDir scratch;
  const FsPath app = scratch / u"app";
  const FsPath extract = scratch / u"extract";
  ASSERT_TRUE(WriteTree(app, {{"chrome.exe", "running browser"},
                              {"chrome_elf.dll", "old elf"},
                              {"3.0.0.0/", ""},
                              {"3.0.0.0/kept.dat", "there before"}}));
  ASSERT_TRUE(WriteTree(extract, {{"chrome.exe", "new browser"},
                                  {"chrome_elf.dll", "new elf"},
                                  {"3.0.0.0/", ""},
                                  {"3.0.0.0/resources.pak", "new resources"}}));
  FileHolder holder(u"open", JoinPath(app, u"chrome_elf.dll"));
  ASSERT_TRUE(holder.Holding());
  EXPECT_EQ(StagePortableFiles(extract, app, UpdaterIn(app)), kResultPortableCopyFailedRunning);
  EXPECT_FALSE(PathPresent(JoinPath(app, u"new_chrome.exe")));
  EXPECT_EQ(ReadWholeFile(JoinPath(app, u"3.0.0.0\\kept.dat")), "there before");
  EXPECT_EQ(holder.Release(), 0);
}

// A MoveFileExW that refuses to make "new_chrome.exe", as a full disk or a
// scanner holding the name would.
BOOL WINAPI RefuseStaging(LPCWSTR from, LPCWSTR to, DWORD flags) {
  const std::wstring target = to;
  const std::wstring staged = L"new_chrome.exe";
  if (target.size() >= staged.size() &&
      target.compare(target.size() - staged.size(), staged.size(), staged) == 0) {
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  return MoveFileExW(from, to, flags);
}

TEST(StagePortableFiles, StagingThatFailsLeavesNoPartOfTheNewBuild) {
  // The executable is staged last: when that alone fails, the version
  // folder that came before it goes again and nothing is staged.
  ScratchDir scratch;
  const FsPath app = scratch / u"app";
  const FsPath extract = scratch / u"extract";
  ASSERT_TRUE(WriteTree(app, {{"chrome.exe", "running browser"}, {"2.0.0.5/", ""}}));
  ASSERT_TRUE(WriteTree(extract, {{"chrome.exe", "new browser"},
                                  {"3.0.0.0/", ""},
                                  {"3.0.0.0/resources.pak", "new resources"}}));
  SetFileMoverForTesting(RefuseStaging);
  EXPECT_EQ(StagePortableFiles(extract, app, UpdaterIn(app)), kResultPortableStageFailed);
  SetFileMoverForTesting(nullptr);
  EXPECT_EQ(ReadTree(app), Tree({{"chrome.exe", "running browser"}, {"2.0.0.5/", ""}}));
}

TEST(StagePortableFiles, AllMovedLeavesTheNewBuildStaged) {
  ScratchDir scratch;
  const FsPath app = scratch / u"app";
  const FsPath extract = scratch / u"extract";
  ASSERT_TRUE(WriteTree(app, {{"chrome.exe", "running browser"}}));
  ASSERT_TRUE(WriteTree(extract, {{"chrome.exe", "new browser"},
                                  {"3.0.0.0/", ""},
                                  {"3.0.0.0/resources.pak", "new resources"}}));
  EXPECT_EQ(StagePortableFiles(extract, app, UpdaterIn(app)), kResultOk);
  EXPECT_EQ(ReadTree(app), Tree({{"chrome.exe", "running browser"},
                                 {"new_chrome.exe", "new browser"},
                                 {"3.0.0.0/", ""},
                                 {"3.0.0.0/resources.pak", "new resources"}}));
}

// A release that carries the updater's own folder. The updater's
// executable is the test library (with bytes appended to tell the builds
// apart), so that another process can hold it as a loaded image, as the
// running updater's own image is held: such a file can be renamed, but
// neither replaced nor removed.
Tree OldInstallation() {
  Tree tree = {{"chrome.exe", "old browser"},
               {"2.0.0.5/", ""},
               {"2.0.0.5/resources.pak", "old resources"},
               {"Locales/", ""},
               {"Locales/en-US.pak", "old locale"},
               {"Updater/", ""},
               {"Updater/vorn_updater.exe", ReadWholeFile(TestProgram(u"support_fixture_dll.dll"))},
               {"Updater/helper.dat", "old helper"},
               {"Updater/PepperFlash/", ""}};
  for (const auto& [name, content] : OldPlugin())
    tree["Updater/PepperFlash/" + name] = content;
  return tree;
}
Tree NewRelease() {
  Tree tree = {{"chrome.exe", "new browser"},
               {"3.0.0.0/", ""},
               {"3.0.0.0/resources.pak", "new resources"},
               {"Locales/", ""},
               {"Locales/en-US.pak", "new locale"},
               {"Locales/fr.pak", "new fr"},
               {"Updater/", ""},
               {"Updater/vorn_updater.exe",
                ReadWholeFile(TestProgram(u"support_fixture_dll.dll")) + "new updater"},
               {"Updater/helper.dat", "new helper"},
               {"Updater/PepperFlash/", ""}};
  for (const auto& [name, content] : NewPlugin())
    tree["Updater/PepperFlash/" + name] = content;
  return tree;
}

// A MoveFileExW that refuses one move, by the end of its target's name and
// (when given) of its source's, as a full disk or a scanner would.
struct RefusedMove {
  const wchar_t* target;
  const wchar_t* source;
};
RefusedMove refusedMove = {L"", nullptr};

bool EndsWith(const std::wstring& text, const wchar_t* end) {
  const std::wstring tail = end;
  return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

BOOL WINAPI RefuseChosenMove(LPCWSTR from, LPCWSTR to, DWORD flags) {
  if (to && EndsWith(to, refusedMove.target) &&
      (!refusedMove.source || EndsWith(from, refusedMove.source))) {
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  }
  return MoveFileExW(from, to, flags);
}

struct SelfUpdateFault {
  const char* name;
  const char16_t* heldInApp;  // held open (no delete sharing) by another process
  RefusedMove refused;        // or a move the system refuses
};

const SelfUpdateFault kSelfUpdateFaults[] = {
    // A file of a folder both builds have.
    {"LocaleHeld", u"Locales\\en-US.pak", {L"", nullptr}},
    // A file of the updater's own folder.
    {"UpdaterFileHeld", u"Updater\\helper.dat", {L"", nullptr}},
    // The new executable cannot be put beside the running one.
    {"NewUpdaterNotStaged", nullptr, {L"\\new_vorn_updater.exe", nullptr}},
    // ... or not renamed in once the running one was renamed away.
    {"NewUpdaterNotRenamedIn", nullptr, {L"\\Updater\\vorn_updater.exe", L"new_vorn_updater.exe"}},
    // The commit itself, after the updater was replaced.
    {"CommitRefused", nullptr, {L"\\app\\chrome.exe", L"chrome.exe"}},
};

class SelfUpdateFaultTest : public ::testing::TestWithParam<SelfUpdateFault> {};

TEST_P(SelfUpdateFaultTest, FailedPlacementLeavesTheOldBuildAndUpdaterWhole) {
  // Whatever fails, the installation is the old one again, file for file
  // (what the new build added goes, what it replaced comes back, the
  // running updater's image is back under its name), and the result is 22.
  const SelfUpdateFault& c = GetParam();
  ScratchDir scratch;
  const FsPath app = scratch / u"app";
  const FsPath extract = scratch / u"extract";
  ASSERT_TRUE(WriteTree(app, OldInstallation()));
  ASSERT_TRUE(WriteTree(extract, NewRelease()));
  const Tree before = ReadTree(app);
  FileHolder image(u"load", JoinPath(app, u"Updater\\vorn_updater.exe"));
  ASSERT_TRUE(image.Holding());
  std::unique_ptr<FileHolder> held;
  if (c.heldInApp) {
    held = std::make_unique<FileHolder>(u"open", JoinPath(app, c.heldInApp));
    ASSERT_TRUE(held->Holding());
  }
  refusedMove = c.refused;
  SetFileMoverForTesting(RefuseChosenMove);
  const JobResult result = PlacePortableFiles(extract, app, JoinPath(app, u"chrome.exe"),
                                              JoinPath(app, u"old_chrome.exe"), UpdaterIn(app));
  SetFileMoverForTesting(nullptr);
  EXPECT_EQ(result, kResultPortableCopyFailed);
  EXPECT_EQ(ReadTree(app), before);
  if (held) {
    EXPECT_EQ(held->Release(), 0);
  }
  EXPECT_EQ(image.Release(), 0);
}

INSTANTIATE_TEST_SUITE_P(Faults,
                         SelfUpdateFaultTest,
                         ::testing::ValuesIn(kSelfUpdateFaults),
                         [](const auto& info) { return std::string(info.param.name); });

// The new build placed whole over the old one, the browser closed or
// running, with the updater's own executable in use as the running image is.
struct SelfUpdateCase {
  const char* name;
  bool browserRunning;
};

class SelfUpdateTest : public ::testing::TestWithParam<SelfUpdateCase> {};

TEST_P(SelfUpdateTest, ReplacesTheUpdaterInUseAndTheNextRunRemovesTheOldOne) {
  const bool running = GetParam().browserRunning;
  ScratchDir scratch;
  const FsPath app = scratch / u"app";
  const FsPath extract = scratch / u"extract";
  const Tree old = OldInstallation();
  ASSERT_TRUE(WriteTree(app, old));
  ASSERT_TRUE(WriteTree(extract, NewRelease()));
  const FsPath exe = JoinPath(app, u"Updater\\vorn_updater.exe");
  FileHolder image(u"load", exe);
  ASSERT_TRUE(image.Holding());
  // The reason for renaming it away: it cannot be replaced in place.
  ASSERT_TRUE(WriteWholeFile(scratch / u"other.exe", "other"));
  EXPECT_FALSE(ReplaceFileWhole(scratch / u"other.exe", exe));

  const JobResult result =
      running ? StagePortableFiles(extract, app, UpdaterIn(app))
              : PlacePortableFiles(extract, app, JoinPath(app, u"chrome.exe"),
                                   JoinPath(app, u"old_chrome.exe"), UpdaterIn(app));
  ASSERT_EQ(result, kResultOk);

  // The whole new build, but for its executable staged while the browser
  // runs, and its plug-in waiting for the browser then; the old updater
  // renamed away beside the new one; nothing kept beside.
  Tree expected = NewRelease();
  expected.erase("chrome.exe");
  expected[running ? "new_chrome.exe" : "chrome.exe"] = "new browser";
  if (running) {
    expected["chrome.exe"] = "old browser";
    for (const auto& [name, content] : NewPlugin())
      expected["Updater/PepperFlash_new/" + name] = content;
    expected["Updater/PepperFlash_new/"] = "";
    for (const auto& [name, content] : OldPlugin())
      expected["Updater/PepperFlash/" + name] = content;
    expected.erase("Updater/PepperFlash/locale/");
    expected.erase("Updater/PepperFlash/locale/en.pak");
  } else {
    expected["old_chrome.exe"] = "old browser";
    expected["Updater/PepperFlash_old/"] = "";
    for (const auto& [name, content] : OldPlugin())
      expected["Updater/PepperFlash_old/" + name] = content;
  }
  expected["2.0.0.5/"] = "";
  expected["2.0.0.5/resources.pak"] = "old resources";
  expected["Updater/old_vorn_updater.exe"] = old.at("Updater/vorn_updater.exe");
  EXPECT_EQ(ReadTree(app), AsRead(expected));

  // The next run, once the old image has ended, removes it; while it runs
  // it stays.
  RemoveUpdaterLeftovers(app, UpdaterIn(app));
  EXPECT_TRUE(PathPresent(JoinPath(app, u"Updater\\old_vorn_updater.exe")));
  EXPECT_EQ(image.Release(), 0);
  RemoveUpdaterLeftovers(app, UpdaterIn(app));
  EXPECT_FALSE(PathPresent(JoinPath(app, u"Updater\\old_vorn_updater.exe")));
  EXPECT_EQ(ReadWholeFile(exe), NewRelease().at("Updater/vorn_updater.exe"));
}

INSTANTIATE_TEST_SUITE_P(Placements,
                         SelfUpdateTest,
                         ::testing::Values(SelfUpdateCase{"BrowserClosed", false},
                                           SelfUpdateCase{"BrowserRunning", true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(PlacePortableFiles, SameUpdaterIsNotSwapped) {
  // A release that carries the very updater already installed leaves the
  // running image where it is: nothing is renamed away.
  ScratchDir scratch;
  const FsPath app = scratch / u"app";
  const FsPath extract = scratch / u"extract";
  ASSERT_TRUE(WriteTree(app, {{"chrome.exe", "old browser"},
                              {"Updater/", ""},
                              {"Updater/vorn_updater.exe", "the updater"}}));
  ASSERT_TRUE(WriteTree(extract, {{"chrome.exe", "new browser"},
                                  {"Updater/", ""},
                                  {"Updater/vorn_updater.exe", "the updater"}}));
  EXPECT_EQ(PlacePortableFiles(extract, app, JoinPath(app, u"chrome.exe"),
                               JoinPath(app, u"old_chrome.exe"), UpdaterIn(app)),
            kResultOk);
  EXPECT_EQ(ReadTree(app), Tree({{"chrome.exe", "new browser"},
                                 {"old_chrome.exe", "old browser"},
                                 {"Updater/", ""},
                                 {"Updater/vorn_updater.exe", "the updater"}}));
}

}  // namespace
}  // namespace vorn
