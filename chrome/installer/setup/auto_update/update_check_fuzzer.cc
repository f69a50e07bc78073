// Invariants of the check answer's evaluation and the package's file name
// over arbitrary answers: input bytes are split at NUL into the status, the
// version header, the location header, the redirect Location and the
// installed version.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "chrome/installer/setup/auto_update/update_check.h"
#include "support/paths.h"
#include "support/text.h"

namespace {

void Check(bool condition) {
  if (!condition)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::vector<std::string> fields(5);
  size_t field = 0;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0 && field + 1 < fields.size())
      ++field;
    else
      fields[field] += static_cast<char>(data[i]);
  }
  vorn::CheckAnswer answer;
  answer.answered = !fields[0].empty();
  answer.status = vorn::DecodeUtf8(fields[0]);
  answer.version = vorn::DecodeUtf8(fields[1]);
  answer.locationHeader = vorn::DecodeUtf8(fields[2]);
  answer.location = vorn::DecodeUtf8(fields[3]);
  const vorn::DottedVersion current = vorn::ParseDottedVersion(fields[4]);
  for (const vorn::UpdateJob* job : {&vorn::kBrowserUpdate, &vorn::kFlashUpdate}) {
    const vorn::CheckOutcome outcome = vorn::EvaluateCheckAnswer(*job, current, answer);
    Check(outcome.result == vorn::kResultOk || outcome.result == vorn::kResultUpToDate ||
          outcome.result == job->checkFailed || outcome.result == job->badStatus ||
          outcome.result == job->noLocation);
    if (outcome.HasOffer()) {
      // An offer is newer than what is installed and names where it is.
      Check(vorn::IsAcceptedCheckStatus(answer.status));
      Check(vorn::IsHttpsUrl(outcome.offer.downloadUrl));
      Check(outcome.offer.offeredVersion == answer.version);
      Check(!current.IsAtLeast(vorn::ParseDottedVersion(vorn::EncodeUtf8(answer.version))));
      const std::u16string name = vorn::PackageFileName(outcome.offer.downloadUrl);
      Check(name.empty() || vorn::IsPlainFileName(name));
    }
  }
  return 0;
}
