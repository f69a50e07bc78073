// StartProcess and the process switch table, met through real child
// processes: support_echo_args.exe reports the command line it received, its
// arguments and its parsed switch table.
#include "support/process_win.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/files_win.h"
#include "support/testing/testing_win.h"
#include "support/text.h"
#include "support/text_win.h"

namespace vorn {
namespace {

class EchoTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.Path().empty());
    report_ = scratch_ / u"report.txt";
    SetEnvironmentVariableW(L"SUPPORT_ECHO_OUT", AsWide(report_));
    SetEnvironmentVariableW(L"SUPPORT_ECHO_SLEEP_MS", nullptr);
    SetEnvironmentVariableW(L"SUPPORT_ECHO_WAIT_EVENT", nullptr);
  }
  void TearDown() override {
    SetEnvironmentVariableW(L"SUPPORT_ECHO_OUT", nullptr);
    SetEnvironmentVariableW(L"SUPPORT_ECHO_SLEEP_MS", nullptr);
    SetEnvironmentVariableW(L"SUPPORT_ECHO_WAIT_EVENT", nullptr);
  }

  // The report's lines that start with `tag`, without the tag.
  std::vector<std::string> Lines(const std::string& tag) const {
    std::vector<std::string> lines;
    std::string report = ReadWholeFile(report_);
    size_t start = 0;
    while (start < report.size()) {
      size_t end = report.find('\n', start);
      std::string line = report.substr(start, end - start);
      if (line.compare(0, tag.size(), tag) == 0)
        lines.push_back(line.substr(tag.size()));
      if (end == std::string::npos)
        break;
      start = end + 1;
    }
    return lines;
  }

  // Runs the echo program with `line` exactly as written.
  void RunRaw(const std::u16string& line) {
    ChildOptions options;
    options.application = echo_;
    ScopedKernelHandle child = StartChild(line, options);
    ASSERT_TRUE(child.IsValid()) << GetLastError();
    ASSERT_EQ(WaitForChild(child), 0);
  }

  ScratchDir scratch_;
  FsPath report_;
  FsPath echo_ = TestProgram(u"support_echo_args.exe");
};

TEST_F(EchoTest, StartProcessWaitsForExit) {
  // The child sleeps before it writes; only a caller that waited sees the
  // report at once.
  SetEnvironmentVariableW(L"SUPPORT_ECHO_SLEEP_MS", L"700");
  LaunchLine line(echo_);
  line.AddSwitch("qx-auto-update");
  StartOptions options;
  options.waitForExit = true;
  DWORD before = GetTickCount();
  StartedProcess process = StartProcess(echo_, line, options);
  ASSERT_TRUE(process.WasStarted()) << GetLastError();
  EXPECT_GE(GetTickCount() - before, 600u);
  EXPECT_TRUE(PathPresent(report_));
  EXPECT_EQ(Lines("switch:"), std::vector<std::string>{"qx-auto-update="});
}

TEST_F(EchoTest, StartProcessWithoutWaitReturnsAtOnce) {
  // The child reports only after the event is set, which happens after
  // StartProcess has returned.
  std::u16string eventName = FormatWide(u"vorn_support_echo_go_%lu", GetCurrentProcessId());
  ScopedKernelHandle go(CreateEventW(nullptr, TRUE, FALSE, AsWide(eventName)));
  ASSERT_TRUE(go.IsValid());
  SetEnvironmentVariableW(L"SUPPORT_ECHO_WAIT_EVENT", AsWide(eventName));
  StartedProcess process = StartProcess(echo_, LaunchLine(echo_), StartOptions());
  ASSERT_TRUE(process.WasStarted()) << GetLastError();
  EXPECT_FALSE(PathPresent(report_));
  SetEvent(go.Get());
  // Let it finish before the scratch folder goes.
  for (int i = 0; i < 600 && !PathPresent(report_); ++i)
    Sleep(50);
  EXPECT_TRUE(PathPresent(report_));
}

TEST_F(EchoTest, RenderedArgumentsArriveUnchanged) {
  const std::vector<std::string> arguments = {
      "plain",
      "two words",
      "C:\\dir with space\\",
      "a\"b",
      "trail\\",
      "\\\\server\\share",
      "q\\\"uote",
      "",
      "tab\tinside",
      "\xe4\xb8\xad\xe6\x96\x87 \xc3\xa9",
      "-s",
      "-d\"C:\\Temp\\QX_63DA7_PORTABLE.tmp\"",
      "--path=C:\\Program Files\\x\\",
  };
  LaunchLine line(echo_);
  line.AddSwitch("qx-auto-update");
  for (const std::string& argument : arguments)
    line.AddArgument(argument);
  StartOptions options;
  options.waitForExit = true;
  ASSERT_TRUE(StartProcess(echo_, line, options).WasStarted()) << GetLastError();

  std::vector<std::string> expected = {PathUtf8(echo_), "--qx-auto-update"};
  for (const std::string& argument : arguments)
    expected.push_back(argument);
  // "-d" joined to a quoted folder is copied as written, so the child's
  // argument parser removes the quotation marks.
  expected[expected.size() - 2] = "-dC:\\Temp\\QX_63DA7_PORTABLE.tmp";
  EXPECT_EQ(Lines("arg:"), expected) << EncodeUtf8(line.Render());
}

// The arguments of the elevated start as the echo program saw them. Wine's
// shell, given the class key, drops the parameters and puts the program's
// own path in their place (seen: the program's path twice); Windows passes
// them, and only there can they be checked.
std::vector<std::string> ElevatedArguments(const std::vector<std::string>& expected) {
  return UnderWine() ? std::vector<std::string>{expected[0], expected[0]} : expected;
}

// Through the shell's "runas" start: the same arguments arrive and the
// caller waits for the end. Wine has no consent prompt and starts the
// program as it is; Windows asks the user first.
TEST_F(EchoTest, ElevatedStartPassesTheArgumentsAndWaits) {
  SetEnvironmentVariableW(L"SUPPORT_ECHO_SLEEP_MS", L"700");
  LaunchLine line(echo_);
  line.AddSwitch("qx-auto-update");
  line.AddArgument("two words");
  line.AddArgument("C:\\dir with space\\");
  StartOptions options;
  options.waitForExit = true;
  const DWORD before = GetTickCount();
  ASSERT_TRUE(StartProcessElevated(echo_, line, options).WasStarted()) << GetLastError();
  EXPECT_GE(GetTickCount() - before, 600u);
  const std::vector<std::string> arguments = {PathUtf8(echo_), "--qx-auto-update", "two words",
                                              "C:\\dir with space\\"};
  EXPECT_EQ(Lines("arg:"), ElevatedArguments(arguments));
}

// A "runas" command of the user's own classes (which any program of the
// user can write) is not what the elevated start runs. Windows merges
// HKCU\Software\Classes over the machine's classes; Wine's classes root is
// the machine's alone (seen: without the class key the planted command does
// not run either), so only Windows shows the per-user command taking over.
TEST_F(EchoTest, ElevatedStartIgnoresTheUsersOwnRunasCommand) {
  const wchar_t kKey[] = L"Software\\Classes\\exefile\\shell\\runas\\command";
  // What the test made goes again; a class of the user's from before stays.
  HKEY before = nullptr;
  const bool hadClass = RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Classes\\exefile", 0,
                                      KEY_READ, &before) == ERROR_SUCCESS;
  ScopedRegistryKey existing(before);
  HKEY raw = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &raw,
                            nullptr),
            ERROR_SUCCESS);
  ScopedRegistryKey planted(raw);
  const std::u16string command = u"\"" + echo_ + u"\" planted \"%1\"";
  ASSERT_EQ(RegSetValueExW(planted.Get(), nullptr, 0, REG_SZ,
                           reinterpret_cast<const BYTE*>(AsWide(command)),
                           static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  LaunchLine line(echo_);
  line.AddArgument("real");
  StartOptions options;
  options.waitForExit = true;
  const bool started = StartProcessElevated(echo_, line, options).WasStarted();
  const DWORD error = GetLastError();
  planted.Reset();
  RegDeleteTreeW(HKEY_CURRENT_USER, hadClass ? L"Software\\Classes\\exefile\\shell\\runas"
                                             : L"Software\\Classes\\exefile");
  ASSERT_TRUE(started) << error;
  EXPECT_EQ(Lines("arg:"), ElevatedArguments({PathUtf8(echo_), "real"}));
}

TEST(StartProcessTest, ElevatedStartOfAMissingProgramFails) {
  ScratchDir scratch;
  StartOptions options;
  options.waitForExit = true;
  const FsPath missing = scratch / u"missing.exe";
  EXPECT_FALSE(StartProcessElevated(missing, LaunchLine(missing), options).WasStarted());
  EXPECT_NE(GetLastError(), 0u);
}

// The process is the file named as the program, whatever the command line
// says first: Windows neither reads the program from the line nor looks for
// another file by that name.
TEST_F(EchoTest, StartsTheNamedProgramNotTheCommandLinesFirstWord) {
  // Beside a name without extension lies a file of that name plus ".exe"
  // that is no program: read from the line, "other" would become it (or
  // fail with 193).
  ASSERT_TRUE(WriteWholeFile(scratch_ / u"other.exe", "<html>not a program</html>"));
  struct Case {
    FsPath named;  // what the command line names first
    const char* what;
  } cases[] = {
      {scratch_ / u"missing.exe", "a file that does not exist"},
      {scratch_ / u"other", "a name without extension"},
  };
  for (const Case& c : cases) {
    RemovePath(report_, /*recursive=*/false);
    StartOptions options;
    options.waitForExit = true;
    ASSERT_TRUE(StartProcess(echo_, LaunchLine(c.named), options).WasStarted())
        << c.what << ", error " << GetLastError();
    // The echo program ran, and the line it received names the other file.
    const std::vector<std::string> arguments = Lines("arg:");
    ASSERT_FALSE(arguments.empty()) << c.what;
    EXPECT_EQ(arguments[0], PathUtf8(c.named)) << c.what;
  }
}

TEST(StartProcessTest, RefusesAProgramPathWithANul) {
  const FsPath echo = TestProgram(u"support_echo_args.exe");
  const FsPath cut = echo + std::u16string(1, u'\0') + u".cmd";
  SetLastError(0);
  EXPECT_FALSE(StartProcess(cut, LaunchLine(cut), StartOptions()).WasStarted());
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_NAME));
}

TEST_F(EchoTest, SwitchesFromRealCommandLine) {
  RunRaw(u"prog.exe /Lang=fr -lang=de --LANG=ja --x=a=b \"--path=C:\\a b\\\\\" pos1 -- --not /no");
  EXPECT_EQ(Lines("program:"), std::vector<std::string>{"prog.exe"});
  EXPECT_EQ(Lines("switch:"), (std::vector<std::string>{"lang=ja", "path=C:\\a b\\", "x=a=b"}));
  EXPECT_EQ(Lines("pos:"), (std::vector<std::string>{"pos1", "--", "--not", "/no"}));
}

TEST_F(EchoTest, CommandLineTrimmedBeforeSplitting) {
  // Untrimmed, CommandLineToArgvW would make the leading blanks an empty
  // program name and "prog.exe" a positional argument.
  RunRaw(u"   \u3000prog.exe --version=1.2.3.4\u3000 --lang=\u00a0de\u2028 \u00a0");
  EXPECT_EQ(Lines("program:"), std::vector<std::string>{"prog.exe"});
  EXPECT_EQ(Lines("switch:"), (std::vector<std::string>{"lang=\xc2\xa0"
                                                        "de",
                                                        "version=1.2.3.4"}));
  EXPECT_TRUE(Lines("pos:").empty());
}

TEST_F(EchoTest, NonAsciiSwitchValues) {
  RunRaw(u"prog.exe \"--real-exe-path=C:\\\u7528\u6237\\vorn browser\\vorn.exe\"");
  EXPECT_EQ(Lines("switch:"),
            std::vector<std::string>{
                "real-exe-path=C:\\\xe7\x94\xa8\xe6\x88\xb7\\vorn browser\\vorn.exe"});
}

TEST(StartProcessTest, NotStartableKeepsCreateProcessError) {
  ScratchDir scratch;
  // Kept without the Unix execute bit: Wine would run an executable script
  // or ELF file natively and report success.
  FsPath fake = scratch / u"not_a_program.exe";
  ASSERT_TRUE(WriteWholeFile(fake, "<html>not a program</html>"));
  struct Case {
    FsPath program;
    DWORD error;
  } cases[] = {
      {fake, ERROR_BAD_EXE_FORMAT},
      {scratch / u"missing.exe", ERROR_FILE_NOT_FOUND},
  };
  for (const Case& c : cases) {
    LaunchLine line(c.program);
    line.AddSwitch("qx-auto-update");
    StartOptions options;
    options.waitForExit = true;
    SetLastError(0);
    StartedProcess process = StartProcess(c.program, line, options);
    DWORD error = GetLastError();
    EXPECT_FALSE(process.WasStarted()) << PathUtf8(c.program);
    EXPECT_EQ(error, c.error) << PathUtf8(c.program);
  }
}

}  // namespace
}  // namespace vorn
