// The diagnostic log: plain-text lines in "debug.log" beside the executable.
//
// A failure site writes one line with VORN_LOG:
//
//   VORN_LOG(kLogError) << "VornBrowser Updater: "
//                       << "installer failed  to start last error=" << LogHex(GetLastError());
//
// The statement composes nothing unless ShouldLog(severity) holds. The line
// begins (prefix, remembered last-error value) before any of its parts are
// evaluated, so GetLastError() in a part still reads the value the failed
// call left. The line is written when the statement ends, and writing it
// leaves the thread's last-error value as it was when the line began.
// Logging never fails its caller: a line that cannot be written is lost.
// A FATAL line is written like any other; the program carries on.
#ifndef SUPPORT_LOG_H_
#define SUPPORT_LOG_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace vorn {

// 0 INFO, 1 WARNING, 2 ERROR, 3 FATAL, larger UNKNOWN; -n is verbose level n.
using SeverityCode = int;
constexpr SeverityCode kLogInfo = 0;
constexpr SeverityCode kLogWarning = 1;
constexpr SeverityCode kLogError = 2;
constexpr SeverityCode kLogFatal = 3;

// "INFO", "WARNING", "ERROR", "FATAL", "UNKNOWN" above 3, "VERBOSE<n>" for -n.
std::string SeverityName(SeverityCode severity);
// True when `severity` is at least the minimum, 0. Verbose lines never pass:
// nothing raises the verbose level above 0.
bool ShouldLog(SeverityCode severity);

// Local wall-clock time as the prefix shows it.
struct LogTime {
  int month = 1, day = 1, hour = 0, minute = 0, second = 0, millisecond = 0;
};

// The text after the last '/' or '\' of a source file name.
std::string_view SourceBaseName(std::string_view file);
// "[MMDD/HHMMSS.mmm:SEVERITY:base.cc(line)] ", without any other blank.
std::string FormatLogPrefix(const LogTime& time,
                            SeverityCode severity,
                            std::string_view file,
                            int line);

// An unsigned number appended in lower-case hexadecimal, without prefix or
// leading zeros.
struct LogHex {
  explicit LogHex(uint64_t v) : value(v) {}
  uint64_t value;
};

// What a line needs from the platform. log_win.cc provides the Windows one
// (GetLocalTime, the thread's last error, stderr and "debug.log"); tests
// may put their own in place.
struct LogPlatform {
  LogTime (*now)();
  uint32_t (*lastError)();
  void (*restoreLastError)(uint32_t value);
  // Writes one completed line, line feed included.
  void (*write)(SeverityCode severity, std::string_view line);
};
// The real one: log_win.cc on Windows; elsewhere local time, errno and
// stderr, without a file.
const LogPlatform& SystemLogPlatform();
// The one lines use: SystemLogPlatform() unless a test replaced it.
const LogPlatform& CurrentLogPlatform();
// Replaces the platform until called again with nullptr; for tests.
void SetLogPlatformForTesting(const LogPlatform* platform);

// One line being composed; completing it (the destructor) writes it.
class LogLine {
 public:
  LogLine(SeverityCode severity, const char* file, int line);
  ~LogLine();
  LogLine(const LogLine&) = delete;
  LogLine& operator=(const LogLine&) = delete;

  LogLine& operator<<(std::string_view text);
  LogLine& operator<<(const char* text) { return *this << std::string_view(text ? text : ""); }
  LogLine& operator<<(long long value);
  LogLine& operator<<(int value) { return *this << static_cast<long long>(value); }
  LogLine& operator<<(long value) { return *this << static_cast<long long>(value); }
  LogLine& operator<<(unsigned long long value);
  LogLine& operator<<(unsigned value) { return *this << static_cast<unsigned long long>(value); }
  LogLine& operator<<(unsigned long value) {
    return *this << static_cast<unsigned long long>(value);
  }
  LogLine& operator<<(LogHex value);

  // The text so far: the prefix and the parts appended.
  const std::string& Text() const { return text_; }
  // The thread's last-error value when the line began.
  uint32_t RememberedLastError() const { return lastError_; }

 private:
  SeverityCode severity_;
  uint32_t lastError_;
  std::string text_;
};

// Lets VORN_LOG be one expression whose both branches are void.
struct LogStatement {
  void operator&(const LogLine&) const {}
};

}  // namespace vorn

#define VORN_LOG(severity)     \
  !::vorn::ShouldLog(severity) \
      ? (void)0                \
      : ::vorn::LogStatement() & ::vorn::LogLine((severity), __FILE__, __LINE__)

#endif  // SUPPORT_LOG_H_
