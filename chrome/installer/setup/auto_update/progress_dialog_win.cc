#include "chrome/installer/setup/auto_update/progress_dialog_win.h"

#include <shellapi.h>

#include <cstdint>
#include <memory>
#include <string>

#include "chrome/installer/setup/auto_update/dialog_rules.h"
#include "chrome/installer/setup/auto_update/install_tag.h"
#include "chrome/installer/setup/auto_update/run_state_win.h"
#include "chrome/installer/setup/auto_update/updater_notify.h"
#include "chrome/installer/setup/auto_update/worker_stop.h"
#include "resources/resource_ids.h"
#include "support/scoped_handle_win.h"
#include "support/text_win.h"

namespace vorn {

// The dialog's rules name the two commands the window sends itself.
static_assert(kDialogCancelCommand == IDCANCEL);
static_assert(kAbortCommand == IDABORT);

namespace {

constexpr COLORREF kListTextColour = 0x00FF0000;  // blue: RGB(0, 0, 255)
constexpr COLORREF kListBackground = 0x00FFFFFF;  // white

// The record the window owns from its initialisation to its destruction.
struct DialogState {
  DialogModel model;
  HWND listBox = nullptr;
  HWND confirmButton = nullptr;
  HWND abortButton = nullptr;
  HWND openFolderButton = nullptr;
  ScopedGdiObject backgroundBrush;
  // The window's icons, loaded for it (not shared): destroyed with the
  // record, as the window goes.
  ScopedIcon bigIcon;
  ScopedIcon smallIcon;
};

std::unique_ptr<DialogState> dialogState;

void ShellOpenExplorer(const wchar_t* parameters) {
  // The result is ignored: the user simply sees no Explorer window.
  ShellExecuteW(nullptr, L"open", L"explorer.exe", parameters, nullptr, SW_SHOWNORMAL);
}

ExplorerLauncher explorerLauncher = ShellOpenExplorer;

void ApplyButton(HWND button, const ButtonChange& change) {
  if (change.label)
    SetWindowTextW(button, AsWide(*change.label));
  if (change.enabled)
    EnableWindow(button, *change.enabled ? TRUE : FALSE);
  if (change.visible)
    ShowWindow(button, *change.visible ? SW_SHOW : SW_HIDE);
}

// Applies the rules' effects in their stated order. Destroying the window
// comes last: WM_DESTROY frees the record.
void ApplyEffects(HWND dialog, const DialogEffects& effects) {
  DialogState& s = *dialogState;
  ApplyButton(s.confirmButton, effects.confirm);
  ApplyButton(s.abortButton, effects.abort);
  ApplyButton(s.openFolderButton, effects.openFolder);
  if (effects.removeLastLine) {
    const LRESULT count = SendMessageW(s.listBox, LB_GETCOUNT, 0, 0);
    if (count > 0)
      SendMessageW(s.listBox, LB_DELETESTRING, static_cast<WPARAM>(count - 1), 0);
  }
  if (effects.addLine) {
    SendMessageW(s.listBox, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(AsWide(*effects.addLine)));
  }
  if (effects.setContinueEvent && continueEvent)
    SetEvent(continueEvent.Get());
  if (effects.setRestartEvent && restartEvent)
    SetEvent(restartEvent.Get());
  if (effects.explorerPath) {
    explorerLauncher(AsWide(ExplorerSelectParameters(*effects.explorerPath)));
  }
  if (effects.destroyWindow)
    DestroyWindow(dialog);
}

// Icon 128 at one size, kept in `owner`; a failed load leaves that icon
// unset.
void SetIcon(HWND dialog, WPARAM which, int widthMetric, int heightMetric, ScopedIcon* owner) {
  owner->Reset(static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDI_UPDATER), IMAGE_ICON,
                 GetSystemMetrics(widthMetric), GetSystemMetrics(heightMetric), LR_DEFAULTCOLOR)));
  if (owner->IsValid())
    SendMessageW(dialog, WM_SETICON, which, reinterpret_cast<LPARAM>(owner->Get()));
}

INT_PTR OnInitDialog(HWND dialog) {
  dialogState = std::make_unique<DialogState>();
  DialogState& s = *dialogState;
  s.backgroundBrush.Reset(CreateSolidBrush(kListBackground));
  s.listBox = GetDlgItem(dialog, IDC_PROGRESS_LIST);
  s.confirmButton = GetDlgItem(dialog, IDC_CONFIRM);
  s.abortButton = GetDlgItem(dialog, IDC_ABORT);
  s.openFolderButton = GetDlgItem(dialog, IDC_OPEN_FOLDER);
  DialogEffects effects;
  s.model = InitialDialog(currentLanguage, &effects);
  SetWindowTextW(dialog, AsWide(s.model.caption));
  ApplyEffects(dialog, effects);
  SetIcon(dialog, ICON_BIG, SM_CXICON, SM_CYICON, &s.bigIcon);
  SetIcon(dialog, ICON_SMALL, SM_CXSMICON, SM_CYSMICON, &s.smallIcon);
  return TRUE;
}

INT_PTR OnDestroy() {
  // The record goes first: its brush, icons and paths with it.
  dialogState.reset();
  // A worker that has already ended keeps its own result as the exit code;
  // one still running is stopped cooperatively (see worker_stop.h). The
  // stop comes before cancelEvent, so that a worker waking on the event
  // already sees it and does not take the wake for a plain cancel.
  if (workerThread && WaitForSingleObject(workerThread.Get(), 0) != WAIT_OBJECT_0) {
    RequestWorkerStop();
  }
  if (cancelEvent)
    SetEvent(cancelEvent.Get());
  PostQuitMessage(0);
  return TRUE;
}

INT_PTR OnCommand(HWND dialog, int id) {
  if (!dialogState)
    return FALSE;
  const DialogEffects effects = ApplyCommand(dialogState->model, id, restartEvent.IsValid());
  if (!effects.handled)
    return FALSE;
  ApplyEffects(dialog, effects);
  return TRUE;
}

// The value of a notification: a heap string for the codes that carry one
// (owned by the window from the moment it was posted, so freed here), else
// the integer. Results are compared as 32-bit signed numbers, whether the
// sender sign-extended them or not.
Notification TakeNotification(WPARAM wParam, LPARAM lParam) {
  Notification n;
  n.code = static_cast<int>(wParam);
  if (NotifyCarriesText(n.code)) {
    const std::unique_ptr<char16_t[]> text(reinterpret_cast<char16_t*>(lParam));
    if (text)
      n.text = text.get();
  } else {
    n.number = static_cast<int32_t>(lParam);
  }
  return n;
}

INT_PTR OnNotify(HWND dialog, WPARAM wParam, LPARAM lParam) {
  const Notification n = TakeNotification(wParam, lParam);
  if (!dialogState)
    return FALSE;
  if (NotifyOpensRestartEvent(n.code) && visibleMode)
    OpenRestartEvent();
  NotifyContext context;
  context.visibleMode = visibleMode;
  context.windowVisible = IsWindowVisible(dialog) != FALSE;
  context.restartEventOpen = restartEvent.IsValid();
  ApplyEffects(dialog, ApplyNotification(dialogState->model, n, context));
  return FALSE;
}

}  // namespace

INT_PTR CALLBACK ProgressDialogProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_INITDIALOG:
      return OnInitDialog(dialog);
    case WM_DESTROY:
      return OnDestroy();
    case WM_COMMAND:
      return OnCommand(dialog, LOWORD(wParam));
    case WM_CTLCOLORLISTBOX:
      if (!dialogState)
        return FALSE;
      SetTextColor(reinterpret_cast<HDC>(wParam), kListTextColour);
      return reinterpret_cast<INT_PTR>(dialogState->backgroundBrush.Get());
    case kUpdaterNotify:
      return OnNotify(dialog, wParam, lParam);
    default:
      return FALSE;
  }
}

HWND CreateProgressDialog(HINSTANCE instance) {
  return CreateDialogParamW(instance, MAKEINTRESOURCEW(IDD_PROGRESS), nullptr, ProgressDialogProc,
                            0);
}

void OpenRestartEvent() {
  if (restartEvent)
    return;
  const std::u16string name = MakeInstallObjectNames(browserExePath).needRestart;
  restartEvent.Reset(OpenEventW(EVENT_MODIFY_STATE, FALSE, AsWide(name)));
}

void SetExplorerLauncherForTesting(ExplorerLauncher launcher) {
  explorerLauncher = launcher ? launcher : ShellOpenExplorer;
}

}  // namespace vorn
