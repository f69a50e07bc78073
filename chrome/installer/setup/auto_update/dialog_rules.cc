#include "chrome/installer/setup/auto_update/dialog_rules.h"

#include "chrome/installer/setup/auto_update/message_catalogue.h"
#include "chrome/installer/setup/auto_update/updater_notify.h"
#include "support/text.h"

namespace vorn {
namespace {

std::u16string Text(const DialogModel& model, const LocalizedText& row) {
  const char16_t* text = GetText(row, model.language);
  return text ? std::u16string(text) : std::u16string();
}

std::u16string Formatted(const DialogModel& model, const LocalizedText& row, int value) {
  const char16_t* format = GetText(row, model.language);
  return format ? FormatWide(format, value) : std::u16string();
}

// Records a change in the effects and mirrors it in the model's button.
void Change(ButtonLook& look,
            ButtonChange& change,
            std::optional<std::u16string> label,
            std::optional<bool> visible,
            std::optional<bool> enabled) {
  if (label) {
    look.label = *label;
    change.label = std::move(label);
  }
  if (visible) {
    look.visible = *visible;
    change.visible = visible;
  }
  if (enabled) {
    look.enabled = *enabled;
    change.enabled = enabled;
  }
}

void Relabel(ButtonLook& look, ButtonChange& change, std::u16string label) {
  Change(look, change, std::move(label), std::nullopt, std::nullopt);
}

void AddLine(DialogModel& model, DialogEffects& effects, std::u16string line) {
  model.lines.push_back(line);
  effects.addLine = std::move(line);
}

// One progress line per download, replaced as the value grows. A last value
// of 0 means that no progress line is shown, so a 0 never replaces and a
// value after a 0 is added below it.
void ApplyProgress(DialogModel& model, DialogEffects& effects, int32_t& last, int32_t p) {
  if (p == last)
    return;
  if (last != 0 && !model.lines.empty()) {
    model.lines.pop_back();
    effects.removeLastLine = true;
  }
  last = p;
  AddLine(model, effects, Formatted(model, kTextProgress, p));
}

// An installer is waiting for the user: Confirm (labelled Install) and Open
// folder become usable.
void ApplyDownloaded(DialogModel& model,
                     DialogEffects& effects,
                     std::u16string& path,
                     const std::u16string& text,
                     const LocalizedText& line) {
  path = text;
  Change(model.confirm, effects.confirm, Text(model, kTextInstall), true, true);
  Change(model.openFolder, effects.openFolder, std::nullopt, true, true);
  AddLine(model, effects, Text(model, line));
}

// What the browser job and the Flash job each report, step by step in the
// order of their notification codes (the Flash codes are the browser codes
// plus 7): the same steps with their own rows, states and fields.
enum JobStep {
  kStepVersion,     // the installed version (heap string)
  kStepStart,       // connecting / checking
  kStepFound,       // a newer version (heap string)
  kStepProgress,    // download progress
  kStepDownloaded,  // the package's path (heap string)
  kStepInstalling,
  kStepResult,  // the job's result
};

struct JobRows {
  bool flash;
  const LocalizedText& version;
  const LocalizedText& start;
  const LocalizedText& foundOpen;
  const LocalizedText& foundClose;
  const LocalizedText& installNow;
  const LocalizedText& upToDate;
  const LocalizedText& failed;
  const LocalizedText& installed;
  const LocalizedText& restartNow;
  int32_t startState;
  int32_t downloadingState;
  int32_t waitingState;
  int32_t installingState;
  int32_t doneState;
  int32_t DialogModel::*lastProgress;
  std::u16string DialogModel::*installerPath;
};

const JobRows kBrowserJob{false,
                          kTextBrowserVersion,
                          kTextConnecting,
                          kTextBrowserFoundOpen,
                          kTextBrowserFoundClose,
                          kTextBrowserInstallNow,
                          kTextBrowserUpToDate,
                          kTextBrowserFailed,
                          kTextBrowserInstalled,
                          kTextBrowserRestartNow,
                          kDlgConnecting,
                          kDlgBrowserDownloading,
                          kDlgBrowserWaiting,
                          kDlgBrowserInstalling,
                          kDlgBrowserDone,
                          &DialogModel::lastBrowserProgress,
                          &DialogModel::browserInstallerPath};
const JobRows kFlashJob{true,
                        kTextFlashVersion,
                        kTextFlashChecking,
                        kTextFlashFoundOpen,
                        kTextFlashFoundClose,
                        kTextFlashInstallNow,
                        kTextFlashUpToDate,
                        kTextFlashFailed,
                        kTextFlashInstalled,
                        kTextFlashRestartNow,
                        kDlgFlashChecking,
                        kDlgFlashDownloading,
                        kDlgFlashWaiting,
                        kDlgFlashInstalling,
                        kDlgFlashDone,
                        &DialogModel::lastFlashProgress,
                        &DialogModel::flashInstallerPath};

// A job's result: one line, and either a single closing button (Abort,
// relabelled Confirm) or, after an installation the browser can take over by
// restarting, Confirm to restart and Abort (Cancel) to close without.
void ApplyResult(DialogModel& model,
                 DialogEffects& effects,
                 int64_t r,
                 const JobRows& job,
                 bool restartEventOpen) {
  Change(model.confirm, effects.confirm, std::nullopt, false, false);
  Relabel(model.abort, effects.abort, Text(model, kTextConfirm));
  std::u16string line;
  if (r == kResultUpToDate) {
    line = Text(model, job.upToDate);
  } else if (r > 0) {
    line = Formatted(model, job.failed, static_cast<int>(r));
  } else if (restartEventOpen) {
    line = Text(model, job.restartNow);
    Change(model.confirm, effects.confirm, std::nullopt, true, true);
    Relabel(model.abort, effects.abort, Text(model, kTextCancel));
  } else {
    line = Text(model, job.installed);
  }
  AddLine(model, effects, std::move(line));
}

// The two jobs differ in three places: the Flash version puts Abort back to
// Cancel after the browser's result, the Flash check disables Confirm and
// Open folder, and only the browser result resets Confirm's label first.
void ApplyJobStep(DialogModel& model,
                  DialogEffects& effects,
                  const JobRows& job,
                  int step,
                  const Notification& n,
                  const NotifyContext& context) {
  switch (step) {
    case kStepVersion:
      if (job.flash)
        Relabel(model.abort, effects.abort, Text(model, kTextCancel));
      AddLine(model, effects, Text(model, job.version) + n.text);
      break;
    case kStepStart:
      model.state = job.startState;
      if (job.flash) {
        Change(model.confirm, effects.confirm, std::nullopt, std::nullopt, false);
        Change(model.openFolder, effects.openFolder, std::nullopt, std::nullopt, false);
      }
      AddLine(model, effects, Text(model, job.start));
      break;
    case kStepFound:
      model.state = job.downloadingState;
      AddLine(model, effects, Text(model, job.foundOpen) + n.text + Text(model, job.foundClose));
      break;
    case kStepProgress:
      ApplyProgress(model, effects, model.*job.lastProgress, static_cast<int32_t>(n.number));
      break;
    case kStepDownloaded:
      model.state = job.waitingState;
      ApplyDownloaded(model, effects, model.*job.installerPath, n.text, job.installNow);
      break;
    case kStepInstalling:
      model.state = job.installingState;
      Relabel(model.confirm, effects.confirm, Text(model, kTextConfirm));
      AddLine(model, effects, Text(model, kTextInstalling));
      break;
    case kStepResult:
      model.state = job.doneState;
      if (!job.flash)
        Relabel(model.confirm, effects.confirm, Text(model, kTextConfirm));
      ApplyResult(model, effects, n.number, job, context.restartEventOpen);
      break;
  }
}

void ApplyCode(DialogModel& model,
               DialogEffects& effects,
               const Notification& n,
               const NotifyContext& context) {
  if (n.code >= kNotifyBrowserVersion && n.code <= kNotifyBrowserResult) {
    ApplyJobStep(model, effects, kBrowserJob, n.code - kNotifyBrowserVersion, n, context);
  } else if (n.code >= kNotifyFlashVersion && n.code <= kNotifyFlashResult) {
    ApplyJobStep(model, effects, kFlashJob, n.code - kNotifyFlashVersion, n, context);
  } else if (n.code == kNotifyAllDone) {
    model.state = kDlgAllDone;
    effects.destroyWindow = !context.windowVisible || !context.visibleMode;
  }
}

void OpenFolder(const std::u16string& path, DialogEffects& effects) {
  // The path is quoted for Explorer; a double quote inside it could end the
  // quoting and add parameters of its own, so such a path is not shown. The
  // updater's own downloads never contain one.
  if (path.find(u'"') != std::u16string::npos)
    return;
  effects.explorerPath = path;
}

}  // namespace

bool NotifyCarriesText(int code) {
  return code == kNotifyBrowserVersion || code == kNotifyBrowserFound ||
         code == kNotifyBrowserDownloaded || code == kNotifyFlashVersion ||
         code == kNotifyFlashFound || code == kNotifyFlashDownloaded;
}

bool NotifyOpensRestartEvent(int code) {
  return code == kNotifyBrowserResult || code == kNotifyFlashResult;
}

DialogModel InitialDialog(LanguageIndex language, DialogEffects* effects) {
  DialogModel model;
  model.language = language;
  DialogEffects local;
  DialogEffects& e = effects ? *effects : local;
  model.caption = Text(model, kTextTitle);
  Change(model.confirm, e.confirm, Text(model, kTextConfirm), false, std::nullopt);
  Change(model.abort, e.abort, Text(model, kTextCancel), std::nullopt, std::nullopt);
  Change(model.openFolder, e.openFolder, Text(model, kTextOpenFolder), false, std::nullopt);
  return model;
}

DialogEffects ApplyNotification(DialogModel& model,
                                const Notification& notification,
                                const NotifyContext& context) {
  DialogEffects effects;
  ApplyCode(model, effects, notification, context);
  return effects;
}

DialogEffects ApplyCommand(DialogModel& model, int id, bool restartEventOpen) {
  DialogEffects effects;
  switch (id) {
    case kConfirmCommand:
      if (model.state == kDlgBrowserWaiting || model.state == kDlgFlashWaiting) {
        effects.setContinueEvent = true;
        Change(model.confirm, effects.confirm, std::nullopt, std::nullopt, false);
        Change(model.openFolder, effects.openFolder, std::nullopt, std::nullopt, false);
      } else if (model.state == kDlgBrowserDone || model.state == kDlgFlashDone ||
                 model.state == kDlgAllDone) {
        effects.setRestartEvent = restartEventOpen;
        effects.destroyWindow = true;
      }
      break;
    case kDialogCancelCommand:
    case kAbortCommand:
      effects.destroyWindow = true;
      break;
    case kOpenFolderCommand:
      if (model.state >= kDlgFlashWaiting) {
        OpenFolder(model.flashInstallerPath, effects);
      } else if (model.state <= kDlgBrowserWaiting) {
        OpenFolder(model.browserInstallerPath, effects);
      }
      break;
    default:
      effects.handled = false;
      break;
  }
  return effects;
}

std::u16string ExplorerSelectParameters(std::u16string_view path) {
  std::u16string parameters = u"/select, \"";
  parameters.append(path);
  parameters.push_back(u'"');
  return parameters;
}

}  // namespace vorn
