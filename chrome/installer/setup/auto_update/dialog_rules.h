// The progress window's behaviour as pure rules: what each notification from
// the worker and each button command does to the dialog state, the list
// lines and the three buttons. The Win32 dialog procedure
// (progress_dialog_win.cc) only applies the effects these functions return,
// so every (state, notification) and (state, command) pair is testable
// without a window.
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_DIALOG_RULES_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_DIALOG_RULES_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "chrome/installer/setup/auto_update/run_state.h"

namespace vorn {

// Dialog states. The numbers matter: the commands compare them by value.
enum DialogStateNumber : int32_t {
  kDlgIdle = 0,
  kDlgConnecting = 1,
  kDlgBrowserDownloading = 2,
  kDlgBrowserWaiting = 3,
  kDlgBrowserInstalling = 4,
  kDlgBrowserDone = 5,
  kDlgFlashChecking = 6,
  kDlgFlashDownloading = 7,
  kDlgFlashWaiting = 8,
  kDlgFlashInstalling = 9,
  kDlgFlashDone = 10,
  kDlgAllDone = 11,
};

// Control IDs of dialog template 108 as the commands carry them (the same
// numbers as resources/resource_ids.h, which the .rc compiler reads).
constexpr int kConfirmCommand = 1;       // the Confirm button (IDOK)
constexpr int kDialogCancelCommand = 2;  // close box, Alt+F4 (IDCANCEL)
constexpr int kAbortCommand = 3;         // the Abort button (IDABORT)
constexpr int kOpenFolderCommand = 110;

// What a button shows. The window's copy of it is what the user sees.
struct ButtonLook {
  std::u16string label;
  bool visible = true;
  bool enabled = true;

  bool operator==(const ButtonLook& other) const {
    return label == other.label && visible == other.visible && enabled == other.enabled;
  }
};

// A change to one button; unset fields stay as they are.
struct ButtonChange {
  std::optional<std::u16string> label;
  std::optional<bool> visible;
  std::optional<bool> enabled;

  bool empty() const { return !label && !visible && !enabled; }
};

// The dialog's state as the rules see it: the record the window owns, plus
// a mirror of what the list and the buttons show.
struct DialogModel {
  LanguageIndex language = 0;
  int32_t state = kDlgIdle;
  int32_t lastBrowserProgress = 0;
  int32_t lastFlashProgress = 0;
  std::u16string browserInstallerPath;
  std::u16string flashInstallerPath;

  std::u16string caption;
  std::vector<std::u16string> lines;
  ButtonLook confirm;
  ButtonLook abort;
  ButtonLook openFolder;
};

// What the window must do, in this order: change the buttons, remove the
// last list line, add a line, set the events, open Explorer, destroy itself.
struct DialogEffects {
  ButtonChange confirm;
  ButtonChange abort;
  ButtonChange openFolder;
  bool removeLastLine = false;
  std::optional<std::u16string> addLine;
  bool setContinueEvent = false;
  bool setRestartEvent = false;
  // Set only for a path that can be quoted safely (see ApplyCommand).
  std::optional<std::u16string> explorerPath;
  bool destroyWindow = false;
  // False for a command the dialog does not handle (the procedure then
  // returns FALSE).
  bool handled = true;
};

// What a notification needs from outside the dialog's own record.
struct NotifyContext {
  bool visibleMode = true;
  bool windowVisible = true;
  // The browser's restart event is open (after this notification's attempt
  // to open it, for the two result codes).
  bool restartEventOpen = false;
};

// One notification as it arrived: the code, and its value either as the
// heap text (codes that carry one) or as the sign-extended integer.
struct Notification {
  int code = 0;
  int64_t number = 0;
  std::u16string text;
};

// True for the codes whose value is a heap string the window must free.
bool NotifyCarriesText(int code);
// True for the codes before which the window tries to open the browser's
// restart event (the two job results).
bool NotifyOpensRestartEvent(int code);

// The model and effects of initialisation in `language`: caption, labels,
// Confirm and Open folder hidden, Abort the only visible button.
DialogModel InitialDialog(LanguageIndex language, DialogEffects* effects = nullptr);

// Applies one notification to `model` and returns what the window must do.
DialogEffects ApplyNotification(DialogModel& model,
                                const Notification& notification,
                                const NotifyContext& context);

// Applies the command of control `id`; `restartEventOpen` tells whether the
// browser's restart event is open.
DialogEffects ApplyCommand(DialogModel& model, int id, bool restartEventOpen);

// The parameters for explorer.exe that show `path` selected in its folder:
// /select,"<path>".
std::u16string ExplorerSelectParameters(std::u16string_view path);

}  // namespace vorn

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_DIALOG_RULES_H_
