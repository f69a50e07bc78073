// The diagnostic log written for real: by this test program into the
// "debug.log" beside it, and by copies of support_log_writer.exe placed in
// scratch folders, so that each run has its own executable directory.
#include <windows.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "support/files_win.h"
#include "support/log.h"
#include "support/testing/testing_win.h"
#include "support/text.h"
#include "support/text_win.h"

namespace vorn {
namespace {

// Several processes appending to one log at once are not tested: Windows
// appends each write whole, but Wine does not serialise FILE_APPEND_DATA
// writes across processes, so concurrent lines can interleave there.

// The two lines support_log_writer.exe writes.
const char kWriterLines[] =
    "\\[(\\d{4})/\\d{6}\\.\\d{3}:ERROR:support_log_writer\\.cc\\(\\d+\\)\\] "
    "VornBrowser Updater: installer failed  to start last error=c1\n"
    "\\[\\d{4}/\\d{6}\\.\\d{3}:ERROR:support_log_writer\\.cc\\(\\d+\\)\\] "
    "VornBrowser Updater: copy extracted files failed error=-21\n";

std::string Today() {
  SYSTEMTIME now;
  GetLocalTime(&now);
  char text[8];
  snprintf(text, sizeof(text), "%02u%02u", now.wMonth, now.wDay);
  return text;
}

class LogWriterTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.Path().empty());
    ASSERT_TRUE(MakeDirectory(ExeDir()));
    ASSERT_TRUE(MakeDirectory(WorkDir()));
    ASSERT_TRUE(CopyFileW(AsWide(TestProgram(u"support_log_writer.exe")), AsWide(Writer()), FALSE));
  }
  FsPath ExeDir() const { return scratch_ / u"app"; }
  FsPath WorkDir() const { return scratch_ / u"work"; }
  FsPath Writer() const { return JoinPath(ExeDir(), u"support_log_writer.exe"); }

  // Runs the writer with the working directory WorkDir(); its exit code.
  long RunWriter(HANDLE standardError = nullptr) {
    ChildOptions options;
    options.workingDirectory = WorkDir();
    options.standardError = standardError;
    ScopedKernelHandle child = StartChild(u"\"" + Writer() + u"\"", options);
    return WaitForChild(child);
  }

  ScratchDir scratch_;
};

void ExpectWriterLines(const std::string& text, const std::string& before) {
  std::string today = Today();
  ASSERT_EQ(text.compare(0, before.size(), before), 0) << text;
  std::smatch match;
  std::string added = text.substr(before.size());
  ASSERT_TRUE(std::regex_match(added, match, std::regex(kWriterLines))) << added;
  EXPECT_EQ(match[1].str(), today);  // a run across midnight would see yesterday here
}

TEST_F(LogWriterTest, AppendsToExistingLogBesideExecutable) {
  const std::string earlier = "[0101/000000.000:ERROR:x.cc(1)] earlier\n";
  ASSERT_TRUE(WriteWholeFile(JoinPath(ExeDir(), u"debug.log"), earlier));
  // The writer's exit code is its last error after both lines: still 193.
  EXPECT_EQ(RunWriter(), ERROR_BAD_EXE_FORMAT);
  ExpectWriterLines(ReadWholeFile(JoinPath(ExeDir(), u"debug.log")), earlier);
  EXPECT_FALSE(PathPresent(JoinPath(WorkDir(), u"debug.log")));
}

TEST_F(LogWriterTest, CreatesLogWhenAbsent) {
  EXPECT_EQ(RunWriter(), ERROR_BAD_EXE_FORMAT);
  ExpectWriterLines(ReadWholeFile(JoinPath(ExeDir(), u"debug.log")), "");
}

TEST_F(LogWriterTest, FallsBackToWorkingDirectory) {
  // A folder named debug.log makes the open beside the executable fail, as
  // an unwritable program folder would. (Wine runs as the Unix user that
  // owns the build tree, so denying write access to the folder itself does
  // not reliably fail the open here.)
  ASSERT_TRUE(MakeDirectory(JoinPath(ExeDir(), u"debug.log")));
  EXPECT_EQ(RunWriter(), ERROR_BAD_EXE_FORMAT);
  ExpectWriterLines(ReadWholeFile(JoinPath(WorkDir(), u"debug.log")), "");
}

TEST_F(LogWriterTest, LostSilentlyWhenNoFileOpens) {
  ASSERT_TRUE(MakeDirectory(JoinPath(ExeDir(), u"debug.log")));
  ASSERT_TRUE(MakeDirectory(JoinPath(WorkDir(), u"debug.log")));
  EXPECT_EQ(RunWriter(), ERROR_BAD_EXE_FORMAT);
}

TEST_F(LogWriterTest, CopiesLinesToStandardError) {
  FsPath errPath = scratch_ / u"stderr.txt";
  SECURITY_ATTRIBUTES inheritable = {sizeof(inheritable), nullptr, TRUE};
  ScopedFileHandle err(CreateFileW(AsWide(errPath), GENERIC_WRITE, FILE_SHARE_READ, &inheritable,
                                   CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
  ASSERT_TRUE(err.IsValid());
  EXPECT_EQ(RunWriter(err.Get()), ERROR_BAD_EXE_FORMAT);
  err.Reset();
  // The C runtime's stderr is in text mode, on Windows as under Wine: each
  // line feed reaches the stream as CR LF. The file gets the bare line feed.
  std::string text = ReadWholeFile(errPath);
  std::string bare;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text.compare(i, 2, "\r\n") == 0)
      continue;
    bare += text[i];
  }
  EXPECT_NE(text, bare) << "expected CR LF line ends on stderr";
  ExpectWriterLines(bare, "");
}

// Lines written by this test program itself go to the debug.log beside it,
// in the build tree. It may already hold lines from earlier runs.
TEST(LogInProcessTest, AppendsBesideTestExecutableAndKeepsLastError) {
  FsPath dir;
  ASSERT_TRUE(LookUpPath(PathKey::ExecutableDir, &dir));
  FsPath log = JoinPath(dir, u"debug.log");
  std::string before = ReadWholeFile(log);
  std::string marker = "marker " + std::to_string(GetTickCount64());

  SetLastError(ERROR_FILE_NOT_FOUND);
  VORN_LOG(kLogError) << "VornBrowser Updater: " << marker
                      << " last error=" << LogHex(GetLastError());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
  SetLastError(0x4C7);
  VORN_LOG(kLogWarning) << "second " << marker;
  EXPECT_EQ(GetLastError(), 0x4C7u);

  std::string after = ReadWholeFile(log);
  ASSERT_EQ(after.compare(0, before.size(), before), 0);
  std::string added = after.substr(before.size());
  std::regex expected(
      "\\[\\d{4}/\\d{6}\\.\\d{3}:ERROR:log_win_test\\.cc\\(\\d+\\)\\] VornBrowser Updater: " +
      marker +
      " last error=2\n\\[\\d{4}/\\d{6}\\.\\d{3}:WARNING:log_win_test\\.cc\\(\\d+\\)\\] second " +
      marker + "\n");
  EXPECT_TRUE(std::regex_match(added, expected)) << added;
}

}  // namespace
}  // namespace vorn
