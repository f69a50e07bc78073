// The jobs' file moves on their own, against real folders: the plug-in swap
// and the portable placement, including the moves that fail half way.
#include <gtest/gtest.h>

#include "chrome/installer/setup/auto_update/qx_auto_update.h"
#include "support/files_win.h"
#include "support/testing_win.h"
#include "support/text.h"

namespace vorn {
namespace {

// A folder name long enough that no path below it can be moved (the file
// operations refuse paths of 260 characters or more), so that a chosen move
// fails.
FsPath TooLongToMove(const FsPath& parent) {
  return JoinPath(parent, std::u16string(250, u'n'));
}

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
  const FsPath stuck = TooLongToMove(scratch_.Path());
  MakeNew(stuck);
  EXPECT_FALSE(SwapInNewPlugin(flashDir_, stuck, oldDir_));
  // A "PepperFlash" with its DLL is left, and the new one still waits.
  EXPECT_EQ(ReadWholeFile(JoinPath(flashDir_, u"pepflashplayer.dll")), "old plug-in");
  EXPECT_FALSE(PathPresent(oldDir_));
  EXPECT_EQ(ReadWholeFile(JoinPath(stuck, u"pepflashplayer.dll")), "new plug-in");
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
  const FsPath extract = TooLongToMove(scratch.Path());
  ASSERT_TRUE(MakeDirectory(extract));
  ASSERT_TRUE(WriteWholeFile(JoinPath(extract, u"chrome.exe"), "new browser"));
  EXPECT_EQ(PlacePortableFiles(extract, app, chrome, old), kResultPortableCopyFailed);
  EXPECT_EQ(ReadWholeFile(chrome), "old browser");
  EXPECT_FALSE(PathPresent(old));
}

}  // namespace
}  // namespace vorn
