#include "chrome/installer/setup/auto_update/update_check.h"

#include "support/paths.h"
#include "support/switch_names.h"
#include "support/text.h"
#include "support/url_file_name.h"

namespace vorn {

// Initialised by position: neighbouring results have the same type, so two swapped lines would
// still compile and report the wrong failure.
const UpdateJob kBrowserUpdate = {
    u"Vorn-Version",
    u"Vorn-Location",
    kResultCheckFailed,
    kResultBadStatus,
    kResultNoLocation,
    kResultDownloadFailed,
    kResultNoFileName,
    kResultDownloadFileBusy,
    kResultSaveFailed,
    u"Vorn-Answer",
    kResultAnswerRefused,
    u"vorn_browser_download.partial",
};

const UpdateJob kFlashUpdate = {
    u"Vorn-Flash-Version",
    u"Vorn-Flash-Location",
    kResultFlashCheckFailed,
    kResultFlashBadStatus,
    kResultFlashNoLocation,
    kResultFlashDownloadFailed,
    kResultFlashNoFileName,
    kResultFlashDownloadFileBusy,
    kResultFlashSaveFailed,
    u"Vorn-Flash-Answer",
    kResultFlashAnswerRefused,
    u"vorn_flash_download.partial",
};

std::u16string BrowserCheckUrl(const std::u16string& browserUpdateUrl,
                               const SwitchTable& switches) {
  // The bare "switches" comes first so that every switch can start with '&': "a" without a value
  // and "b" with 1 give "?switches&a&b=1".
  std::u16string url = browserUpdateUrl + u"?switches";
  // The table keeps names lower-cased and in byte order, so the browser's
  // own path stays out whatever case it was given in.
  for (const auto& [name, value] : switches.SwitchEntries()) {
    if (name == kSwitchRealExePath)
      continue;
    url += u'&';
    url += WidenAscii(name);
    if (!value.empty()) {
      url += u'=';
      url += value;
    }
  }
  return url;
}

std::u16string FlashCheckUrl(const std::u16string& flashUpdateUrl,
                             const SwitchTable& switches,
                             bool visible) {
  std::u16string url = flashUpdateUrl + u"?switches&pepper-version=";
  url += switches.SwitchWide(kSwitchPepperVersion);
  if (switches.IsSwitchGiven(kSwitch64Bit))
    url += u"&64bit";
  if (visible)
    url += u"&qx-check-update";
  if (switches.IsSwitchGiven(kSwitchQxTestingUpdate))
    url += u"&qx-testing-update";
  return url;
}

bool IsAcceptedCheckStatus(const std::u16string& status) {
  // Compared as text, so "304" or "200 " with a blank is refused.
  for (const char16_t* accepted : {u"200", u"301", u"302", u"303", u"307"}) {
    if (status == accepted)
      return true;
  }
  return false;
}

CheckOutcome EvaluateCheckAnswer(const UpdateJob& job,
                                 const DottedVersion& current,
                                 const CheckAnswer& answer) {
  CheckOutcome outcome;
  if (!answer.answered) {
    outcome.result = job.checkFailed;
  } else if (!IsAcceptedCheckStatus(answer.status)) {
    outcome.result = job.badStatus;
  } else if (answer.version.empty() ||
             current.IsAtLeast(ParseDottedVersion(EncodeUtf8(answer.version)))) {
    // A version that does not parse counts as all zeros: never newer than
    // an installed version with a non-zero component.
    outcome.result = kResultUpToDate;
  } else {
    const std::u16string& location = answer.PackageUrl();
    if (!IsHttpsUrl(location)) {
      // No location the updater downloads from: it runs what it downloads,
      // so it fetches only over HTTPS.
      outcome.result = job.noLocation;
    } else {
      outcome.offer.offeredVersion = answer.version;
      outcome.offer.downloadUrl = location;
    }
  }
  return outcome;
}

bool IsHttpsUrl(std::u16string_view url) {
  constexpr std::u16string_view kScheme = u"https://";
  return url.size() > kScheme.size() &&
         CompareIgnoringAsciiCase(url.substr(0, kScheme.size()), kScheme) == 0;
}

std::u16string PackageFileName(const std::u16string& downloadUrl) {
  std::u16string name = DecodeUtf8(UrlFileName(downloadUrl));
  constexpr std::u16string_view kProgram = u".exe";
  // The length is tested first: for a shorter name the subtraction would wrap around and substr
  // would throw. "Setup.EXE" passes and keeps its spelling.
  const bool program =
      name.size() >= kProgram.size() &&
      CompareIgnoringAsciiCase(std::u16string_view(name).substr(name.size() - kProgram.size()),
                               kProgram) == 0;
  return program && IsPlainFileName(name) ? name : std::u16string();
}

}  // namespace vorn
