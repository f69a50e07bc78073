// The signed answer's steps in either update job (Windows): the check's
// answer verified before anything is downloaded, the download bounded by
// the signed size, and the saved package compared with the signed size and
// SHA-256 before the trust check. Only in a build with answer keys; a build
// without keys believes its answers as they come and skips every step.
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_ANSWER_CHECK_WIN_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_ANSWER_CHECK_WIN_H_

#include <cstdint>
#include <string>

#include "chrome/installer/setup/auto_update/signed_answer.h"
#include "chrome/installer/setup/auto_update/update_check.h"
#include "support/paths.h"

namespace vorn {

// True when the build holds answer keys.
bool AnswersRequired();

// The system clock in seconds since 1970-01-01 UTC.
uint64_t SecondsSince1970();

// The check's signed answer, from WinHTTP's raw headers of the check
// answer, against `expected` (product, variant, channel) and what the
// check read: its version header and the URL the job would download (the
// location header, else the redirect's Location, as EvaluateCheckAnswer
// takes it). The accepted statement goes to `statement`.
[[nodiscard]] AnswerVerdict VerifyCheckAnswer(const std::u16string& answerHeader,
                                              const std::u16string& rawHeaders,
                                              const CheckAnswer& answer,
                                              AnswerExpectation expected,
                                              AnswerStatement* statement);

// The most body bytes a download of the statement's package may read:
// its size (at least 1, since the engine's 0 means no limit, and no more
// than the engine can count).
uint32_t SignedBodyLimit(const AnswerStatement& statement);

// True when the file at `path` has exactly the statement's size and
// SHA-256.
[[nodiscard]] bool IsSignedPackage(const FsPath& path, const AnswerStatement& statement);

}  // namespace vorn

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_ANSWER_CHECK_WIN_H_
