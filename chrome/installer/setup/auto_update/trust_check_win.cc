#include "chrome/installer/setup/auto_update/trust_check_win.h"

#include <windows.h>

#include <softpub.h>
#include <wintrust.h>

#include "support/text_win.h"

namespace vorn {

bool IsPackageTrusted(const FsPath& path) {
  WINTRUST_FILE_INFO file = {};
  file.cbStruct = sizeof(file);
  file.pcwszFilePath = AsWide(path);
  WINTRUST_DATA data = {};
  data.cbStruct = sizeof(data);
  data.dwUIChoice = WTD_UI_NONE;
  data.fdwRevocationChecks = WTD_REVOKE_NONE;
  data.dwUnionChoice = WTD_CHOICE_FILE;
  data.pFile = &file;
  data.dwStateAction = WTD_STATEACTION_VERIFY;
  GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  const LONG status = WinVerifyTrust(nullptr, &action, &data);
  data.dwStateAction = WTD_STATEACTION_CLOSE;
  WinVerifyTrust(nullptr, &action, &data);
  return status == 0 || status == static_cast<LONG>(CERT_E_EXPIRED);
}

}  // namespace vorn
