// The jobs' file moves on their own, against real folders: the plug-in swap
// and the portable placement, including the moves that fail half way.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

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

class PluginSwapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(MakeDirectory(flashDir_));
    ASSERT_TRUE(WriteWholeFile(JoinPath(flashDir_, u"pepflashplayer.dll"), "old plug-in"));
  }
  void MakeNew(const FsPath& dir) {
    ASSERT_TRUE(MakeDirectory(dir));
    ASSERT_TRUE(WriteWholeFile(JoinPath(dir, u"pepflashplayer.dll"), "new plug-in"));
  }

  ScratchDir scratch_;
  FsPath flashDir_ = scratch_ / u"PepperFlash";
  FsPath newDir_ = scratch_ / u"PepperFlash_new";
  FsPath oldDir_ = scratch_ / u"PepperFlash_old";
};

TEST_F(PluginSwapTest, FreePluginIsSwapped) {
  MakeNew(newDir_);
  EXPECT_TRUE(SwapInNewPlugin(flashDir_, newDir_, oldDir_));
  EXPECT_EQ(ReadWholeFile(JoinPath(flashDir_, u"pepflashplayer.dll")), "new plug-in");
  EXPECT_EQ(ReadWholeFile(JoinPath(oldDir_, u"pepflashplayer.dll")), "old plug-in");
  EXPECT_FALSE(PathPresent(newDir_));
}

TEST_F(PluginSwapTest, FailedSecondMoveBringsTheOldPluginBack) {
  const TooLongToMove stuck(scratch_.Path());
  MakeNew(stuck);
  EXPECT_FALSE(SwapInNewPlugin(flashDir_, stuck, oldDir_));
  // A "PepperFlash" with its DLL is left, and the new one still waits.
  EXPECT_EQ(ReadWholeFile(JoinPath(flashDir_, u"pepflashplayer.dll")), "old plug-in");
  EXPECT_FALSE(PathPresent(oldDir_));
  EXPECT_EQ(ReadWholeFile(JoinPath(stuck.Path(), u"pepflashplayer.dll")), "new plug-in");
}

TEST_F(PluginSwapTest, MissingPluginFileMovesNothing) {
  MakeNew(newDir_);
  ASSERT_TRUE(RemovePath(JoinPath(flashDir_, u"pepflashplayer.dll"), false));
  EXPECT_FALSE(SwapInNewPlugin(flashDir_, newDir_, oldDir_));
  EXPECT_TRUE(PathPresent(flashDir_));
  EXPECT_TRUE(PathPresent(newDir_));
  EXPECT_FALSE(PathPresent(oldDir_));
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
  EXPECT_EQ(PlacePortableFiles(extract, app, chrome, old), kResultPortableCopyFailed);
  EXPECT_EQ(ReadWholeFile(chrome), "old browser");
  EXPECT_FALSE(PathPresent(old));
}

}  // namespace
}  // namespace vorn
