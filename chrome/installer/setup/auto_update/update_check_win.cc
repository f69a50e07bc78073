#include "chrome/installer/setup/auto_update/update_check_win.h"

#include <utility>

#include "chrome/installer/setup/auto_update/request_stop_win.h"
#include "http/http_request.h"

namespace vorn {

CheckOutcome RunUpdateCheck(const UpdateJob& job,
                            const std::u16string& checkUrl,
                            const DottedVersion& current) {
  HttpRequest request(checkUrl, nullptr);
  request.bodyLimit = kMaxCheckBodySize;
  CheckAnswer answer;
  // A redirect answer is itself the answer: its Location may name the
  // package.
  answer.answered = SendStoppableGet(&request, /*disableRedirects=*/true);
  if (answer.answered) {
    answer.status = request.GetStatusCode();
    answer.version = request.GetHeaderValue(job.versionHeader);
    answer.locationHeader = request.GetHeaderValue(job.locationHeader);
    answer.location = request.GetLocation();
  }
  CheckOutcome outcome = EvaluateCheckAnswer(job, current, answer);
  outcome.answer = std::move(answer);
  outcome.rawHeaders = request.rawHeaders;
  return outcome;
}

}  // namespace vorn
