/*
 * Checks severity names and threshold, the base name of a source path, the prefix layout and the
 * lines VORN_LOG writes. The first tests call the functions directly. The LogLineTest ones install
 * FakePlatform's static functions as the log's platform, so that the time is fixed and the last
 * error and the written lines can be read back. SetUp clears both before each of them.
 */
#include "support/log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn {
namespace {

// The last row is the smallest 32-bit int, spelled as a subtraction because 2147483648 does not
// fit that type. Negating such a severity as an int would overflow, yet its name must still carry
// the full magnitude.
TEST(LogTest, SeverityNames) {
  struct Case {
    SeverityCode severity;
    const char* name;
  } cases[] = {
      {0, "INFO"},      {1, "WARNING"},     {2, "ERROR"},
      {3, "FATAL"},     {4, "UNKNOWN"},     {7, "UNKNOWN"},
      {-1, "VERBOSE1"}, {-12, "VERBOSE12"}, {-2147483647 - 1, "VERBOSE2147483648"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SeverityName(c.severity), c.name) << c.severity;
}

// A code without a name, such as 7, is still logged; the first negative one is not.
TEST(LogTest, ShouldLogFromInfoUp) {
  EXPECT_TRUE(ShouldLog(kLogInfo));
  EXPECT_TRUE(ShouldLog(kLogError));
  EXPECT_TRUE(ShouldLog(7));
  EXPECT_FALSE(ShouldLog(-1));
}

// Either separator ends the folder part, whichever comes last, and a path that ends in one gives
// an empty name.
TEST(LogTest, SourceBaseName) {
  struct Case {
    const char* file;
    const char* base;
  } cases[] = {
      {"chrome/installer/setup/auto_update/qx_auto_update.cc", "qx_auto_update.cc"},
      {"C:\\src\\qx_auto_update.cc", "qx_auto_update.cc"},
      {"C:\\src/mixed\\x.cc", "x.cc"},
      {"plain.cc", "plain.cc"},
      {"dir/", ""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(SourceBaseName(c.file), c.base) << c.file;
}

TEST(LogTest, PrefixLayout) {
  LogTime time;
  time.month = 3, time.day = 7, time.hour = 4, time.minute = 5, time.second = 9,
  time.millisecond = 42;
  // Each field is padded with zeros to a fixed width: month 3 and day 7 give 0307, millisecond 42
  // gives 042.
  EXPECT_EQ(FormatLogPrefix(time, kLogError, "/work/main/chrome/qx_auto_update.cc", 123),
            "[0307/040509.042:ERROR:qx_auto_update.cc(123)] ");
  time.month = 12, time.day = 31, time.hour = 23, time.minute = 59, time.second = 59,
  time.millisecond = 999;
  EXPECT_EQ(FormatLogPrefix(time, -1, "a\\b.h", 7), "[1231/235959.999:VERBOSE1:b.h(7)] ");
  // Month and day keep 12 and 31 from the step before, hence 1231 in the expected text.
  time.hour = 0, time.minute = 0, time.second = 0, time.millisecond = 0;
  EXPECT_EQ(FormatLogPrefix(time, 9, "x.cc", 0), "[1231/000000.000:UNKNOWN:x.cc(0)] ");
}

// A platform with a fixed clock, a fake last-error slot and a line recorder.
struct FakePlatform {
  static uint32_t error;
  static std::vector<std::pair<SeverityCode, std::string>> written;
  static LogTime Now() {
    LogTime t;
    t.month = 1, t.day = 2, t.hour = 13, t.minute = 4, t.second = 5, t.millisecond = 6;
    return t;
  }
  static uint32_t LastError() { return error; }
  static void Restore(uint32_t value) { error = value; }
  static void Write(SeverityCode severity, std::string_view line) {
    // Copied, because a view need not outlive the call.
    written.emplace_back(severity, std::string(line));
    error = 0xDEAD;  // as a failing WriteFile would
  }
};
uint32_t FakePlatform::error = 0;
std::vector<std::pair<SeverityCode, std::string>> FakePlatform::written;

class LogLineTest : public testing::Test {
 protected:
  void SetUp() override {
    FakePlatform::error = 0;
    FakePlatform::written.clear();
    SetLogPlatformForTesting(&platform_);
  }
  // The log was given the address of a fixture member, so it is taken back before the fixture is
  // destroyed.
  void TearDown() override { SetLogPlatformForTesting(nullptr); }

  LogPlatform platform_ = {FakePlatform::Now, FakePlatform::LastError, FakePlatform::Restore,
                           FakePlatform::Write};
};

TEST_F(LogLineTest, WritesOneCompleteLineAndKeepsLastError) {
  FakePlatform::error = 193;
  // One line, so that __LINE__ names the statement whichever line of a
  // multi-line statement the compiler would report.
  // clang-format off
  const int line = __LINE__; VORN_LOG(kLogError) << "VornBrowser Updater: " << "installer failed  to start last error=" << LogHex(FakePlatform::LastError());
  // clang-format on
  ASSERT_EQ(FakePlatform::written.size(), 1u);
  EXPECT_EQ(FakePlatform::written[0].first, kLogError);
  // 193 is 12 * 16 + 1, hence c1 at the end; the date and time are those of FakePlatform::Now.
  std::string expected = "[0102/130405.006:ERROR:log_test.cc(" + std::to_string(line) +
                         ")] VornBrowser Updater: installer failed  to start last error=c1\n";
  EXPECT_EQ(FakePlatform::written[0].second, expected);
  // Write left 0xDEAD in the slot, so finding 193 here proves that the value was put back after
  // the write.
  EXPECT_EQ(FakePlatform::error, 193u);
}

TEST_F(LogLineTest, NumberForms) {
  struct Case {
    void (*append)(LogLine&);
    const char* text;
  } cases[] = {
      {[](LogLine& l) { l << LogHex(193); }, "c1"},
      {[](LogLine& l) { l << LogHex(2); }, "2"},
      {[](LogLine& l) { l << LogHex(0); }, "0"},
      {[](LogLine& l) { l << LogHex(0x80070005u); }, "80070005"},
      {[](LogLine& l) { l << -21; }, "-21"},
      {[](LogLine& l) { l << -22; }, "-22"},
      {[](LogLine& l) { l << 18; }, "18"},
      {[](LogLine& l) { l << 4294967295u; }, "4294967295"},
      {[](LogLine& l) { l << static_cast<const char*>(nullptr) << "x"; }, "x"},
  };
  for (const Case& c : cases) {
    LogLine line(kLogError, "f.cc", 1);
    // Measured before the append, so that the comparison covers only the appended text.
    size_t prefix = line.Text().size();
    c.append(line);
    EXPECT_EQ(line.Text().substr(prefix), c.text);
  }
}

TEST_F(LogLineTest, LastErrorRememberedWhenBegun) {
  FakePlatform::error = 2;
  LogLine line(kLogError, "f.cc", 1);
  FakePlatform::error = 5;  // something else changes it meanwhile
  EXPECT_EQ(line.RememberedLastError(), 2u);
}

int evaluations = 0;
int Counted() {
  return ++evaluations;
}

// Operands streamed into a line below the threshold are not evaluated, so callers must not rely on
// their side effects.
TEST_F(LogLineTest, VerboseLinesAreNeitherComposedNorWritten) {
  evaluations = 0;
  VORN_LOG(-1) << "never " << Counted();
  EXPECT_EQ(evaluations, 0);
  EXPECT_TRUE(FakePlatform::written.empty());
  VORN_LOG(kLogInfo) << Counted();
  EXPECT_EQ(evaluations, 1);
  ASSERT_EQ(FakePlatform::written.size(), 1u);
  EXPECT_EQ(FakePlatform::written[0].first, kLogInfo);
}

TEST_F(LogLineTest, MacroIsOneStatement) {
  // Must bind to its own if and leave the else alone.
  bool branch = false;
  if (branch)
    VORN_LOG(kLogError) << "not written";
  else
    branch = true;
  // Had the macro taken the else for itself, the outer if would have skipped both branches and
  // left this false.
  EXPECT_TRUE(branch);
  EXPECT_TRUE(FakePlatform::written.empty());
}

}  // namespace
}  // namespace vorn
