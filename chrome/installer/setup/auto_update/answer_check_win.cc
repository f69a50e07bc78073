/*
 * Ties the rules for signed answers to this build's keys, the system clock and BCrypt.
 * VerifyCheckAnswer comes first and fills the statement; SignedBodyLimit and IsSignedPackage then
 * take that statement to bound the download and to judge the saved file. No state is kept here
 * between calls.
 */
#include "chrome/installer/setup/auto_update/answer_check_win.h"

#include <windows.h>

#include <limits>

#include "chrome/installer/setup/auto_update/answer_verify_win.h"

namespace vorn {

bool AnswersRequired() {
  return BuiltInAnswerKeys().count > 0;
}

uint64_t SecondsSince1970() {
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  // The high half is widened before the shift, since shifting a 32-bit value by 32 bits is
  // undefined.
  const uint64_t ticks = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
  // FILETIME counts 100 ns from 1601-01-01; 1970 is 11644473600 s later.
  constexpr uint64_t kTicksPerSecond = 10000000;
  constexpr uint64_t kSeconds1601To1970 = 11644473600;
  const uint64_t seconds = ticks / kTicksPerSecond;
  // A clock set before 1970 gives 0; the unsigned subtraction would otherwise wrap to a huge time.
  return seconds > kSeconds1601To1970 ? seconds - kSeconds1601To1970 : 0;
}

AnswerVerdict VerifyCheckAnswer(const std::u16string& answerHeader,
                                const std::u16string& rawHeaders,
                                const CheckAnswer& answer,
                                AnswerExpectation expected,
                                AnswerStatement* statement) {
  // `expected` is a copy, so these three fields replace whatever the caller put there without
  // changing the caller's own.
  expected.now = SecondsSince1970();
  expected.version = answer.version;
  expected.downloadUrl = answer.PackageUrl();
  return CheckSignedAnswer(ResponseHeaderValues(rawHeaders, answerHeader), BuiltInAnswerKeys(),
                           &VerifyAnswerSignature, expected, statement);
}

uint32_t SignedBodyLimit(const AnswerStatement& statement) {
  constexpr uint64_t kMost = std::numeric_limits<uint32_t>::max();
  if (statement.size == 0)
    return 1;
  // Capped before the cast, which keeps only the low 32 bits: 5 GiB would otherwise become a limit
  // of 1 GiB.
  return static_cast<uint32_t>(statement.size < kMost ? statement.size : kMost);
}

bool IsSignedPackage(const FsPath& path, const AnswerStatement& statement) {
  uint64_t size = 0;
  Sha256Digest digest{};
  return HashFile(path, &size, &digest) && PackageMatchesStatement(statement, size, digest);
}

}  // namespace vorn
