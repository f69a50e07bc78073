/*
 * Sends notifications to the progress window with PostMessageW and drops them when MayPost says
 * no. A text travels as a heap copy, which its unique_ptr frees unless the post succeeds.
 */
#include "chrome/installer/setup/auto_update/notify_post_win.h"

#include <algorithm>

#include "chrome/installer/setup/auto_update/run_state_win.h"

namespace vorn {
namespace {

bool MayPost() {
  return visibleMode && progressWindow != nullptr;
}

}  // namespace

void PostNotify(NotifyCode code, LPARAM value) {
  if (MayPost())
    PostMessageW(progressWindow, kUpdaterNotify, static_cast<WPARAM>(code), value);
}

void PostNotifyText(NotifyCode code, std::u16string_view text) {
  // Tested before the copy is made, so a dropped text costs no allocation.
  if (!MayPost())
    return;
  std::unique_ptr<char16_t[]> copy = NotifyTextCopy(text);
  if (PostMessageW(progressWindow, kUpdaterNotify, static_cast<WPARAM>(code),
                   reinterpret_cast<LPARAM>(copy.get()))) {
    copy.release();  // the window's now
  }
}

std::unique_ptr<char16_t[]> NotifyTextCopy(std::u16string_view text) {
  auto copy = std::make_unique<char16_t[]>(text.size() + 1);  // zeroed
  std::copy(text.begin(), text.end(), copy.get());
  return copy;
}

}  // namespace vorn
