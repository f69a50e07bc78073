// Process entry of the updater.
#include <windows.h>

#include "chrome/installer/setup/auto_update/updater_notify.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, wchar_t*, int) {
  return vorn::kResultUpToDate;
}
