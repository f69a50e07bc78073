// Posting UpdaterNotify from the worker to the progress window (Windows).
// Every notification of the worker, the jobs and the download progress
// goes through here, so the one rule (visible mode and a window, or
// nothing) is written once.
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_NOTIFY_POST_WIN_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_NOTIFY_POST_WIN_H_

#include <windows.h>

#include <memory>
#include <string_view>

#include "chrome/installer/setup/auto_update/updater_notify.h"

namespace vorn {

// Posts UpdaterNotify to progressWindow, in the visible mode only, without
// waiting for the window to handle it.
void PostNotify(NotifyCode code, LPARAM value);
// The same with a heap copy of `text` (new[], zero-terminated) as the
// value; the window owns it once posted and frees it with delete[]. When it
// cannot be posted (no window, or the window has gone) it is freed here.
void PostNotifyText(NotifyCode code, std::u16string_view text);

// The heap copy of `text` (new[], zero-terminated) that travels with a
// notification; whoever posts it releases it once the post succeeded.
std::unique_ptr<char16_t[]> NotifyTextCopy(std::u16string_view text);

}  // namespace vorn

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_NOTIFY_POST_WIN_H_
