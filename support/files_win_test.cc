// File operations against real files and folders in the temporary
// directory, and against files held open or loaded by another process.
#include "support/files_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "support/testing/testing_win.h"
#include "support/text.h"
#include "support/text_win.h"

namespace vorn {
namespace {

TEST(LookUpPathTest, ExecutableFileAndDir) {
  FsPath file, dir;
  ASSERT_TRUE(LookUpPath(PathKey::ExecutableFile, &file));
  ASSERT_TRUE(LookUpPath(PathKey::ExecutableDir, &dir));
  // The name of the program these tests are built into; a renamed copy of it fails here.
  EXPECT_EQ(BaseName(file), u"support_win_tests.exe") << PathUtf8(file);
  EXPECT_EQ(dir, ParentDir(file));
  EXPECT_TRUE(PathPresent(file));
}

TEST(TempDirectoryTest, GetTempPathWithoutTrailingSeparator) {
  FsPath temp;
  ASSERT_TRUE(TempDirectory(&temp));
  wchar_t buffer[MAX_PATH + 1];
  // Asked again for the untrimmed text, since TempDirectory hands out its answer with the trailing
  // separators already removed.
  DWORD length = GetTempPathW(MAX_PATH + 1, buffer);
  ASSERT_GT(length, 0u);
  FsPath raw = AsUtf16(buffer);
  EXPECT_EQ(temp, StripTrailingSeparators(raw));
  EXPECT_NE(temp.back(), u'\\') << PathUtf8(temp);
  EXPECT_TRUE(PathPresent(temp)) << PathUtf8(temp);
}

TEST(PathPresentTest, FilesAndDirectories) {
  ScratchDir scratch;
  ASSERT_TRUE(WriteWholeFile(scratch / u"f", "x"));
  EXPECT_TRUE(PathPresent(scratch.Path()));
  EXPECT_TRUE(PathPresent(scratch / u"f"));
  EXPECT_FALSE(PathPresent(scratch / u"absent"));
  // PathPresent answers this itself, without asking the file system about an empty name.
  EXPECT_FALSE(PathPresent(u""));
}

TEST(CanOpenForWritingTest, FreeHeldAndLoadedFiles) {
  ScratchDir scratch;
  FsPath data = scratch / u"data.bin";
  ASSERT_TRUE(WriteWholeFile(data, "data"));
  EXPECT_TRUE(CanOpenForWriting(data));
  // Opening uses OPEN_EXISTING, so a missing file makes the check fail instead of being created by
  // it.
  EXPECT_FALSE(CanOpenForWriting(scratch / u"absent.bin"));
  {
    FileHolder holder(u"open", data);  // shares reading only
    ASSERT_TRUE(holder.Holding());
    EXPECT_FALSE(CanOpenForWriting(data));
    EXPECT_EQ(holder.Release(), 0);
  }
  EXPECT_TRUE(CanOpenForWriting(data));
  {
    FileHolder holder(u"open-shared", data);
    ASSERT_TRUE(holder.Holding());
    // An open file alone does not prevent writing; what counts is whether its holder shares it.
    // The check in turn shares reading, writing and deletion, so it does not collide with the
    // access the holder has.
    EXPECT_TRUE(CanOpenForWriting(data));
  }
  // A loaded library: Wine refuses write access to a mapped image with
  // ERROR_SHARING_VIOLATION, as Windows does.
  FsPath library = scratch / u"support_fixture_dll.dll";
  // The copy in the scratch folder is what gets loaded and opened for writing, not the built
  // library itself.
  ASSERT_TRUE(CopyFileW(AsWide(TestProgram(u"support_fixture_dll.dll")), AsWide(library), FALSE));
  EXPECT_TRUE(CanOpenForWriting(library));
  {
    FileHolder holder(u"load", library);
    ASSERT_TRUE(holder.Holding());
    EXPECT_FALSE(CanOpenForWriting(library));
    EXPECT_EQ(holder.Release(), 0);
  }
  EXPECT_TRUE(CanOpenForWriting(library));
}

// A scratch folder filled from a table: a name ending in '\\' is a folder,
// anything else a file with the given content; "+ro" after the content marks
// the file read-only.
class ScratchTreeTest : public testing::Test {
 protected:
  // Make reads `content` with its "+ro" ending, while ExpectFiles compares it literally, so
  // expected rows leave the ending out. Folder rows do not use it.
  struct Entry {
    const char16_t* name;
    std::string content;
  };
  // Joined as plain text, so that "..", forward slashes and trailing separators in `relative`
  // reach the function under test unchanged.
  FsPath At(std::u16string_view relative) const {
    return scratch_.Path() + u"\\" + FsPath(relative);
  }

  // A fresh folder "caseN\\" for one case of a table, `entries` made in it;
  // its name relative to the scratch folder, ending in '\\'.
  FsPath NewCase(const std::vector<Entry>& entries) {
    // The first call in a test gives "case1\\". The trailing backslash lets entry names be
    // appended directly.
    FsPath under = FormatWide(u"case%d\\", ++cases_);
    // EXPECT and not ASSERT, because ASSERT needs a function that returns void and this one
    // returns the name.
    EXPECT_TRUE(MakeDirectory(At(under))) << PathUtf8(under);
    Make(entries, under);
    return under;
  }

  void Make(const std::vector<Entry>& entries, std::u16string_view under = u"") {
    // Rows are made in table order, so a folder stands before the things that go into it.
    for (const Entry& e : entries) {
      FsPath path = At(FsPath(under) + e.name);
      if (path.back() == u'\\') {
        ASSERT_TRUE(MakeDirectory(StripTrailingSeparators(path))) << PathUtf8(path);
        continue;
      }
      // "x+ro" has 4 characters, so the first 4 - 3 = 1 is written: "x". The length test comes
      // first because the unsigned subtraction would wrap for content shorter than three.
      bool readOnly =
          e.content.size() >= 3 && e.content.compare(e.content.size() - 3, 3, "+ro") == 0;
      ASSERT_TRUE(WriteWholeFile(path, e.content.substr(0, e.content.size() - (readOnly ? 3 : 0))));
      // Marked after writing, since a read-only file refuses to be opened for writing.
      if (readOnly) {
        ASSERT_TRUE(SetReadOnly(path)) << PathUtf8(path);
      }
    }
  }
  // Each folder is there; each file holds its content and is not read-only.
  void ExpectFiles(const std::vector<Entry>& entries, std::u16string_view under = u"") {
    // Checks just the listed entries. Extra files go unnoticed here, so a test that expects
    // something to be gone has to ask for that separately.
    for (const Entry& e : entries) {
      FsPath path = At(FsPath(under) + e.name);
      if (path.back() == u'\\') {
        EXPECT_TRUE(PathPresent(StripTrailingSeparators(path))) << PathUtf8(path);
        continue;
      }
      EXPECT_EQ(ReadWholeFile(path), e.content) << PathUtf8(path);
      EXPECT_FALSE(IsReadOnly(path)) << PathUtf8(path);
    }
  }

  ScratchDir scratch_;
  // The number of the last case folder. It starts at 0 in each test, because gtest builds a new
  // fixture object, and with it a new scratch folder, for every test.
  int cases_ = 0;
};

// These empty subclasses give the tests of each function a suite name of their own while sharing
// the helpers above.
class RemovePathTest : public ScratchTreeTest {};
class RelocatePathTest : public ScratchTreeTest {};
class RenamePathTest : public ScratchTreeTest {};
class RemoveTreeWholeTest : public ScratchTreeTest {};

TEST_F(RemovePathTest, RemovesFilesAndFolders) {
  // The read-only mark the cases set is real: a plain delete is refused.
  Make({{u"probe.txt", "x+ro"}});
  EXPECT_FALSE(DeleteFileW(AsWide(At(u"probe.txt"))));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));

  // The read-only file lies one folder down, so the recursive case reaches it through nested
  // calls: RemovePath on tree, RemoveContents, RemovePath on sub, RemoveContents, RemovePath on
  // the file.
  const std::vector<Entry> tree = {
      {u"tree\\", ""}, {u"tree\\sub\\", ""}, {u"tree\\a.txt", "a"}, {u"tree\\sub\\ro.txt", "r+ro"}};
  // `removed` is both the expected result and whether the target is gone afterwards; a target that
  // was never there therefore counts as removed.
  struct Case {
    const char* what;
    std::vector<Entry> before;
    const char16_t* target;
    bool recursive;
    bool removed;
    std::vector<Entry> after;
  } cases[] = {
      {"an absent file", {}, u"absent.txt", false, true, {}},
      {"a file in an absent folder", {}, u"no_dir\\absent.txt", true, true, {}},
      {"a read-only file", {{u"ro.txt", "x+ro"}}, u"ro.txt", false, true, {}},
      {"an empty folder", {{u"empty\\", ""}}, u"empty", false, true, {}},
      {"a folder with content, not recursive",
       tree,
       u"tree",
       false,
       false,
       {{u"tree\\a.txt", "a"}, {u"tree\\sub\\", ""}}},
      {"a folder with content and a read-only file inside, recursive",
       tree,
       u"tree",
       true,
       true,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // A new folder per row, so what the non-recursive row leaves behind cannot disturb the next
    // one, which uses the same tree.
    const FsPath under = NewCase(c.before);
    EXPECT_EQ(RemovePath(At(under + c.target), c.recursive), c.removed) << GetLastError();
    EXPECT_EQ(PathPresent(At(under + c.target)), !c.removed);
    // For the non-recursive row this shows the content untouched: RemoveContents is skipped, and
    // RemoveDirectoryW refuses a folder that is not empty.
    ExpectFiles(c.after, under);
  }
  EXPECT_TRUE(RemovePath(u"", false));
}

TEST_F(RemovePathTest, StopsAtFileInUse) {
  Make({{u"busy\\", ""}, {u"busy\\held.txt", "x"}});
  FileHolder holder(u"open", At(u"busy\\held.txt"));
  ASSERT_TRUE(holder.Holding());
  // Deleting needs the holder to share deletion, and it shares reading only. The failure passes up
  // through RemoveContents, so removing the folder itself is not tried.
  EXPECT_FALSE(RemovePath(At(u"busy"), true));
  EXPECT_TRUE(PathPresent(At(u"busy\\held.txt")));
  EXPECT_EQ(holder.Release(), 0);
}

TEST_F(RemovePathTest, DirectoryLinkRemovedWithoutItsTarget) {
  Make({{u"outside\\", ""}, {u"outside\\precious.txt", "keep"}, {u"tree\\", ""}});
  FsPath link = At(u"tree\\link");
  // Wine 8's CreateSymbolicLinkW reports success and creates nothing, so
  // this runs only where the link really leads to its target, as on
  // Windows with the right to create links.
  if (!CreateSymbolicLinkW(AsWide(link), AsWide(At(u"outside")), SYMBOLIC_LINK_FLAG_DIRECTORY) ||
      ReadWholeFile(JoinPath(link, u"precious.txt")) != "keep")
    GTEST_SKIP() << "no working directory links here";

  // The walk finds the link as an entry of the tree. Its reparse point attribute makes RemovePath
  // skip RemoveContents, and RemoveDirectoryW then takes away the link alone.
  EXPECT_TRUE(RemovePath(At(u"tree"), true)) << GetLastError();
  EXPECT_FALSE(PathPresent(At(u"tree")));
  // Entering the link like a plain folder would have deleted this file, which lies outside the
  // tree.
  EXPECT_EQ(ReadWholeFile(At(u"outside\\precious.txt")), "keep");
}

TEST_F(RemovePathTest, LongPathsFail) {
  FsPath base = scratch_.Path() + u"\\";
  // Pads the path to an exact length: a base of 40 characters gets 219 more for 259. The base must
  // be shorter than that, or the unsigned subtraction wraps.
  FsPath absent259 = base + FsPath(259 - base.size(), u'a');
  FsPath absent260 = base + FsPath(260 - base.size(), u'a');
  ASSERT_EQ(absent260.size(), 260u);
  // Neither file exists. At 259 characters the attribute lookup still runs and reports the file
  // missing, which is success; at 260, MAX_PATH, the path is refused before the lookup.
  EXPECT_TRUE(RemovePath(absent259, false));
  EXPECT_FALSE(RemovePath(absent260, false));
  EXPECT_FALSE(RemovePath(absent260 + u"bbbb", true));
}

TEST_F(RenamePathTest, RenamesWholeOrNotAtAll) {
  Make({{u"dir\\", ""}, {u"dir\\f.txt", "f"}, {u"taken\\", ""}, {u"taken\\t.txt", "t"}});
  // Never onto an existing folder (where a move would merge).
  EXPECT_FALSE(RenamePath(At(u"dir"), At(u"taken")));
  ExpectFiles({{u"dir\\f.txt", "f"}, {u"taken\\t.txt", "t"}});
  // RelocatePath would choose this place for a folder moved onto an existing one; a rename must
  // not.
  EXPECT_FALSE(PathPresent(At(u"taken\\dir")));
  {
    // A process's working directory holds its folder without sharing
    // deletion; Wine refuses the rename (32) as Windows does. The folder is
    // not copied instead.
    FileHolder holder(u"cwd", At(u"dir"));
    ASSERT_TRUE(holder.Holding());
    EXPECT_FALSE(RenamePath(At(u"dir"), At(u"moved")));
    EXPECT_FALSE(PathPresent(At(u"moved")));
    ExpectFiles({{u"dir\\f.txt", "f"}});
    EXPECT_EQ(holder.Release(), 0);
  }
  // The same call that failed above succeeds once the other process has let go, so its working
  // directory was the one obstacle.
  EXPECT_TRUE(RenamePath(At(u"dir"), At(u"moved"))) << GetLastError();
  ExpectFiles({{u"moved\\f.txt", "f"}});
  EXPECT_FALSE(PathPresent(At(u"dir")));
}

TEST_F(RemoveTreeWholeTest, RemovesAFreeTree) {
  Make({{u"tree\\", ""},
        {u"tree\\a.txt", "a+ro"},
        {u"tree\\sub\\", ""},
        {u"tree\\sub\\b.txt", "b"},
        {u"tree\\sub\\deeper\\", ""},
        {u"file.txt", "f"}});
  // The list made by the walk has each folder before its contents, and deletion goes through it
  // backwards: deeper before sub, sub before tree. Each handle is closed in turn, so a folder is
  // empty by the time its own handle closes.
  EXPECT_TRUE(RemoveTreeWhole(At(u"tree"))) << GetLastError();
  EXPECT_FALSE(PathPresent(At(u"tree")));
  // A single file makes a list of one entry, without any walk.
  EXPECT_TRUE(RemoveTreeWhole(At(u"file.txt")));
  EXPECT_FALSE(PathPresent(At(u"file.txt")));
  // The absent path ends at the attribute lookup, the empty one before it.
  EXPECT_TRUE(RemoveTreeWhole(At(u"absent")));
  EXPECT_TRUE(RemoveTreeWhole(u""));
}

TEST_F(RemoveTreeWholeTest, RemovesNothingWhileAnEntryIsHeld) {
  // Rows differ in how the entry is held and where: at the root, directly below it or deeper, so
  // the refusal can come early or late in the list.
  struct Case {
    const char* what;
    const char16_t* mode;  // support_hold_file's
    const char16_t* held;  // in the tree
  } cases[] = {
      {"a file open without delete sharing", u"open", u"sub\\b.txt"},
      {"a file open without any sharing", u"open-exclusive", u"z.txt"},
      {"the folder a process works in", u"cwd", u""},
      {"a subfolder a process works in", u"cwd", u"sub\\deeper"},
  };
  // Files on either side of the held entry, in any listing order.
  const std::vector<Entry> tree = {{u"a.txt", "a"},
                                   {u"sub\\", ""},
                                   {u"sub\\b.txt", "b"},
                                   {u"sub\\deeper\\", ""},
                                   {u"sub\\deeper\\c.txt", "c"},
                                   {u"z.txt", "z"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FsPath under = NewCase(tree);
    // An empty `held` leaves just the case folder, such as "case3\\" for the third row; stripping
    // the separator gives the tree's root.
    FileHolder holder(c.mode, StripTrailingSeparators(At(under + c.held)));
    ASSERT_TRUE(holder.Holding());
    // The refusal comes while the entries are still being opened. The handles taken until then are
    // closed without having been marked for deletion, so the files before the held one survive as
    // well.
    EXPECT_FALSE(RemoveTreeWhole(At(under)));
    EXPECT_EQ(holder.Release(), 0);  // so that every file can be read
    ExpectFiles(tree, under);
  }
}

TEST_F(RelocatePathTest, MovesFilesAndDirectories) {
  // In the first and last rows MoveFileExW does the whole work. The two between need the copy,
  // whose target is `to` joined with the last name of `from` when `to` is a folder: T\2.0 onto B
  // goes to B\2.0.
  struct Case {
    const char* what;
    std::vector<Entry> before;
    const char16_t* from;
    const char16_t* to;
    std::vector<Entry> after;
    // Names that must no longer exist. ExpectFiles cannot tell this, and a copy that kept its
    // source would otherwise pass.
    std::vector<const char16_t*> gone;
  } cases[] = {
      {"a file onto an existing file replaces it",
       {{u"new_chrome.exe", "new"}, {u"chrome.exe", "old contents"}},
       u"new_chrome.exe",
       u"chrome.exe",
       {{u"chrome.exe", "new"}},
       {u"new_chrome.exe"}},
      // Wine's MoveFileExW refuses a directory onto an existing one (with
      // ERROR_ACCESS_DENIED; Windows refuses it too), so the copy runs here.
      {"a directory onto an existing directory ends up inside it",
       {{u"T\\", ""},
        {u"T\\2.0\\", ""},
        {u"T\\2.0\\locales\\", ""},
        {u"T\\2.0\\chrome.dll", "dll"},
        {u"T\\2.0\\locales\\de.pak", "de"},
        {u"B\\", ""},
        {u"B\\keep.txt", "keep"}},
       u"T\\2.0",
       u"B",
       {{u"B\\2.0\\chrome.dll", "dll"},
        {u"B\\2.0\\locales\\de.pak", "de"},
        {u"B\\keep.txt", "keep"},
        {u"T\\", ""}},
       {u"T\\2.0"}},
      {"a directory merges into an existing copy, read-only marks cleared",
       {{u"T\\", ""},
        {u"T\\2.0\\", ""},
        {u"T\\2.0\\a.txt", "new a"},
        {u"T\\2.0\\ro.txt", "new ro+ro"},
        {u"B\\", ""},
        {u"B\\2.0\\", ""},
        {u"B\\2.0\\a.txt", "old a+ro"},
        {u"B\\2.0\\other.txt", "other"}},
       u"T\\2.0",
       u"B",
       {{u"B\\2.0\\a.txt", "new a"},
        {u"B\\2.0\\ro.txt", "new ro"},
        {u"B\\2.0\\other.txt", "other"}},
       {u"T\\2.0"}},
      {"a directory to a new name is renamed",
       {{u"PepperFlash_new\\", ""}, {u"PepperFlash_new\\plugin.dll", "p"}},
       u"PepperFlash_new",
       u"PepperFlash",
       {{u"PepperFlash\\plugin.dll", "p"}},
       {u"PepperFlash_new"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const FsPath under = NewCase(c.before);
    EXPECT_TRUE(RelocatePath(At(under + c.from), At(under + c.to))) << GetLastError();
    // The read-only checks in here cover both ends of the merge: the old a.txt must lose its mark
    // before it can be overwritten, and the mark that CopyFileW brings along with ro.txt must be
    // cleared afterwards.
    ExpectFiles(c.after, under);
    for (const char16_t* name : c.gone)
      EXPECT_FALSE(PathPresent(At(under + name))) << PathUtf8(name);
  }
}

TEST_F(RelocatePathTest, FailureKeepsMoveError) {
  // Cleared first, so that an error left by an earlier call cannot pass for the expected one.
  SetLastError(0);
  EXPECT_FALSE(RelocatePath(At(u"absent"), At(u"target")));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));

  // The copy fails too, because B\2.0 is a file (CreateDirectoryW gives
  // ERROR_ALREADY_EXISTS); what is reported is the move's own error, which
  // a plain MoveFileExW of the same pair shows. Under Wine that is
  // ERROR_ACCESS_DENIED, so the two errors differ here.
  Make({{u"T\\", ""}, {u"T\\2.0\\", ""}, {u"T\\2.0\\x", "x"}, {u"B\\", ""}, {u"B\\2.0", "a file"}});
  // Shows that the plain move really fails here. If it succeeded, the source would be gone and the
  // rest would test nothing.
  ASSERT_FALSE(MoveFileExW(AsWide(At(u"T\\2.0")), AsWide(At(u"B")),
                           MOVEFILE_COPY_ALLOWED | MOVEFILE_REPLACE_EXISTING));
  // Read at once, before another system call can replace it.
  DWORD moveError = GetLastError();
  SetLastError(0);
  EXPECT_FALSE(RelocatePath(At(u"T\\2.0"), At(u"B")));
  // The attribute lookups and CreateDirectoryW of the attempted copy change the last error
  // meanwhile; RelocatePath keeps the move's error aside and sets it again before returning.
  EXPECT_EQ(GetLastError(), moveError);
  // The source is removed only after CopyTree has succeeded, so a failed copy leaves it complete.
  EXPECT_TRUE(PathPresent(At(u"T\\2.0\\x")));
  EXPECT_EQ(ReadWholeFile(At(u"B\\2.0")), "a file");
}

TEST_F(RelocatePathTest, NeverCopiesAFolderOntoOrIntoItself) {
  // B\2.0 onto B means B\2.0 once more, and T onto T\sub would copy T into
  // itself, nesting T\sub\T\sub\T... until the paths are too long.
  Make({{u"B\\", ""},
        {u"B\\2.0\\", ""},
        {u"B\\2.0\\x", "x"},
        {u"T\\", ""},
        {u"T\\sub\\", ""},
        {u"T\\y", "y"}});
  // The second and fourth rows write the same places with other case and separators. The text
  // comparison evens these out: t/sub/ joined with T reads as t\sub\T, which begins with T
  // followed by a backslash and so lies inside it.
  struct Case {
    const char16_t* from;
    const char16_t* to;
  } cases[] = {{u"B\\2.0", u"B"}, {u"B\\2.0", u"b\\"}, {u"T", u"T\\sub"}, {u"T", u"t/sub/"}};
  for (const Case& c : cases) {
    EXPECT_FALSE(RelocatePath(At(c.from), At(c.to)))
        << PathUtf8(c.from) << " to " << PathUtf8(c.to);
    // Checked after each row, since all of them work on the same tree and need it unchanged.
    ExpectFiles({{u"B\\2.0\\x", "x"}, {u"T\\y", "y"}});
    EXPECT_FALSE(PathPresent(At(u"T\\sub\\T"))) << PathUtf8(c.from) << " to " << PathUtf8(c.to);
  }
}

TEST_F(RelocatePathTest, RefusesParentComponents) {
  ASSERT_TRUE(MakeDirectory(At(u"a")));
  ASSERT_TRUE(WriteWholeFile(At(u"a\\f.txt"), "f"));
  // In the tab row the component "..\t" consists of dots and blanks and contains "..", so MayMove
  // refuses before MoveFileExW is called. A forward slash separates components just as a backslash
  // does.
  const std::u16string targets[] = {
      u"a\\..\\g.txt",
      u"a\\. .\\g.txt",
      u"a\\.. \\g.txt",
      u"a\\...\\g.txt",
      u"a\\..\t\\g.txt",
      u"a/../g.txt",
      u"..",
  };
  for (const std::u16string& target : targets) {
    EXPECT_FALSE(RelocatePath(At(u"a\\f.txt"), At(target))) << PathUtf8(target);
    // MayMove examines the source as well as the destination, so the swapped pair must fail too.
    EXPECT_FALSE(RelocatePath(At(target), At(u"a\\h.txt"))) << PathUtf8(target);
    // The next target starts from this same file, so it has to be still in place.
    EXPECT_TRUE(PathPresent(At(u"a\\f.txt"))) << PathUtf8(target);
  }
  // Dots inside a name are no parent reference.
  EXPECT_TRUE(RelocatePath(At(u"a\\f.txt"), At(u"a\\f..txt"))) << GetLastError();
  // Starts from the name given by the move before, so the two must run in this order. Both names
  // hold a letter besides their dots, which is what lets them through.
  EXPECT_TRUE(RelocatePath(At(u"a\\f..txt"), At(u"a\\.f"))) << GetLastError();
}

TEST_F(RelocatePathTest, LongPathsFail) {
  ASSERT_TRUE(WriteWholeFile(At(u"f"), "f"));
  FsPath base = scratch_.Path() + u"\\";
  // The shortest length that is refused. MayMove stops before anything is moved, so the source
  // stays.
  FsPath long260 = base + FsPath(260 - base.size(), u'a');
  EXPECT_FALSE(RelocatePath(At(u"f"), long260));
  EXPECT_TRUE(PathPresent(At(u"f")));
}

// One step of a walk, copied out because the walker replaces its name and kind with the next call
// of NextEntry.
struct Seen {
  std::u16string name;
  FsPath entry;
  bool directory;
};

// Collects a whole walk. The name and kind are read right after NextEntry because they describe
// the entry it has just returned; an empty path ends the loop.
std::vector<Seen> Walk(const FsPath& root, bool recursive, WalkKinds kinds) {
  std::vector<Seen> seen;
  DirectoryWalker walker(root, recursive, kinds);
  for (FsPath entry = walker.NextEntry(); !entry.empty(); entry = walker.NextEntry())
    seen.push_back({walker.EntryName(), entry, walker.EntryIsDirectory()});
  std::sort(seen.begin(), seen.end(),
            [](const Seen& a, const Seen& b) { return a.entry < b.entry; });
  return seen;
}

TEST(DirectoryWalkerTest, OneLevelByKind) {
  ScratchDir scratch;
  ASSERT_TRUE(WriteWholeFile(scratch / u"a.txt", "a"));
  ASSERT_TRUE(WriteWholeFile(scratch / u"b.txt", "b"));
  ASSERT_TRUE(MakeDirectory(scratch / u"1.2.3.4"));
  ASSERT_TRUE(WriteWholeFile(JoinPath(scratch / u"1.2.3.4", u"inner.txt"), "i"));

  std::vector<Seen> both = Walk(scratch.Path(), false, WalkKinds::kBoth);
  // Three and not four: inner.txt lies one level down, and this walk does not enter folders.
  ASSERT_EQ(both.size(), 3u);
  EXPECT_EQ(both[0].name, u"1.2.3.4");
  EXPECT_TRUE(both[0].directory);
  EXPECT_EQ(both[0].entry, scratch / u"1.2.3.4");
  EXPECT_EQ(both[1].name, u"a.txt");
  EXPECT_FALSE(both[1].directory);
  EXPECT_EQ(both[2].entry, scratch / u"b.txt");

  // Kinds are bits: files 1, directories 2, both 3. With kFiles the folder gives 1 & 2 = 0 and is
  // passed over.
  std::vector<Seen> files = Walk(scratch.Path(), false, WalkKinds::kFiles);
  ASSERT_EQ(files.size(), 2u);
  EXPECT_EQ(files[0].name, u"a.txt");
  std::vector<Seen> dirs = Walk(scratch.Path(), false, WalkKinds::kDirectories);
  ASSERT_EQ(dirs.size(), 1u);
  EXPECT_EQ(dirs[0].name, u"1.2.3.4");

  // The folder is not reported here, yet its content is: NextEntry queues a folder for listing
  // before it looks at the wanted kinds. That gives inner.txt, a.txt and b.txt.
  std::vector<Seen> all = Walk(scratch.Path(), true, WalkKinds::kFiles);
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].entry, JoinPath(scratch / u"1.2.3.4", u"inner.txt"));
}

TEST(DirectoryWalkerTest, EmptyAndAbsentRoots) {
  ScratchDir scratch;
  // Windows lists "." and ".." even in an empty folder; the walk skips both and so finds nothing.
  EXPECT_TRUE(Walk(scratch.Path(), true, WalkKinds::kBoth).empty());
  // A root that cannot be listed looks the same as an empty one: the walker moves on to its next
  // pending folder, has none, and ends without reporting an error.
  EXPECT_TRUE(Walk(scratch / u"absent", false, WalkKinds::kBoth).empty());
  DirectoryWalker walker(scratch.Path(), false, WalkKinds::kBoth);
  EXPECT_EQ(walker.NextEntry(), u"");
  // Reaching the end clears the name, so nothing of an earlier entry remains.
  EXPECT_EQ(walker.EntryName(), u"");
  // Asking again after the end is allowed: with no listing open and no folder pending, the answer
  // stays empty.
  EXPECT_EQ(walker.NextEntry(), u"");
}

}  // namespace
}  // namespace vorn
