/*
 * Composes a log line in memory and hands it over in one write. The LogLine constructor saves the
 * last-error value and builds the prefix, the << operators append to the same string, and the
 * destructor adds the line feed, writes and puts the saved value back. Clock, error value and
 * output are reached through the current LogPlatform, which a test can swap.
 */
#include "support/log.h"

#include <cstdio>

#if !defined(_WIN32)
#include <sys/time.h>

#include <cerrno>
#include <ctime>
#endif

namespace vorn {

namespace {

// Borrowed, not owned: the object must outlive its use here. Null selects the system platform.
const LogPlatform* replacedPlatform = nullptr;

// The digits argument is a minimum width: 7 with 2 digits gives "07", while a wider value is kept
// whole.
void AppendPadded(unsigned value, int digits, std::string* out) {
  char buffer[16];
  std::snprintf(buffer, sizeof(buffer), "%0*u", digits, value);
  out->append(buffer);
}

}  // namespace

std::string SeverityName(SeverityCode severity) {
  static const char* const kNames[] = {"INFO", "WARNING", "ERROR", "FATAL"};
  // Widened before negation, because negating the lowest int would overflow; -2 gives "VERBOSE2".
  if (severity < 0)
    return "VERBOSE" + std::to_string(-static_cast<long long>(severity));
  if (severity < 4)
    return kNames[severity];
  return "UNKNOWN";
}

bool ShouldLog(SeverityCode severity) {
  return severity >= kLogInfo;
}

std::string_view SourceBaseName(std::string_view file) {
  size_t last = file.find_last_of("/\\");
  return last == std::string_view::npos ? file : file.substr(last + 1);
}

std::string FormatLogPrefix(const LogTime& time,
                            SeverityCode severity,
                            std::string_view file,
                            int line) {
  std::string prefix = "[";
  AppendPadded(time.month, 2, &prefix);
  AppendPadded(time.day, 2, &prefix);
  prefix += '/';
  AppendPadded(time.hour, 2, &prefix);
  AppendPadded(time.minute, 2, &prefix);
  AppendPadded(time.second, 2, &prefix);
  prefix += '.';
  AppendPadded(time.millisecond, 3, &prefix);
  prefix += ':';
  prefix += SeverityName(severity);
  prefix += ':';
  prefix += SourceBaseName(file);
  prefix += '(';
  prefix += std::to_string(line);
  prefix += ")] ";
  return prefix;
}

const LogPlatform& CurrentLogPlatform() {
  return replacedPlatform ? *replacedPlatform : SystemLogPlatform();
}

void SetLogPlatformForTesting(const LogPlatform* platform) {
  replacedPlatform = platform;
}

LogLine::LogLine(SeverityCode severity, const char* file, int line) : severity_(severity) {
  const LogPlatform& platform = CurrentLogPlatform();
  // Read before anything else, since the clock call and string allocation below may change it.
  lastError_ = platform.lastError();
  text_ = FormatLogPrefix(platform.now(), severity, file ? file : "", line);
  // Composing the prefix must not disturb the value the message reports.
  platform.restoreLastError(lastError_);
}

LogLine::~LogLine() {
  // Looked up afresh, so a platform replaced while the line was being composed receives the write.
  const LogPlatform& platform = CurrentLogPlatform();
  text_ += '\n';
  platform.write(severity_, text_);
  platform.restoreLastError(lastError_);
}

LogLine& LogLine::operator<<(std::string_view text) {
  text_.append(text.data(), text.size());
  return *this;
}

LogLine& LogLine::operator<<(long long value) {
  text_ += std::to_string(value);
  return *this;
}

LogLine& LogLine::operator<<(unsigned long long value) {
  text_ += std::to_string(value);
  return *this;
}

LogLine& LogLine::operator<<(LogHex value) {
  // A 64-bit value needs at most 16 hex digits plus the terminator.
  char buffer[24];
  std::snprintf(buffer, sizeof(buffer), "%llx", static_cast<unsigned long long>(value.value));
  text_ += buffer;
  return *this;
}

#if !defined(_WIN32)
namespace {

LogTime PosixNow() {
  timeval now = {};
  gettimeofday(&now, nullptr);
  tm local = {};
  localtime_r(&now.tv_sec, &local);
  LogTime time;
  // tm_mon counts from 0, so January becomes 1.
  time.month = local.tm_mon + 1;
  time.day = local.tm_mday;
  time.hour = local.tm_hour;
  time.minute = local.tm_min;
  time.second = local.tm_sec;
  time.millisecond = static_cast<int>(now.tv_usec / 1000);
  return time;
}

uint32_t PosixLastError() {
  return static_cast<uint32_t>(errno);
}
void PosixRestoreLastError(uint32_t value) {
  errno = static_cast<int>(value);
}

void PosixWrite(SeverityCode severity, std::string_view line) {
  // INFO and WARNING lines pass ShouldLog and are composed, but are dropped here.
  if (severity < kLogError)
    return;
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

}  // namespace

const LogPlatform& SystemLogPlatform() {
  // Built on first use, so lines logged during static initialisation find it ready.
  static const LogPlatform platform = {PosixNow, PosixLastError, PosixRestoreLastError, PosixWrite};
  return platform;
}
#endif

}  // namespace vorn
