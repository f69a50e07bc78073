/*
 * Tells whether a named event exists by trying to open it through a replaceable function pointer
 * and, when that fails, judging by the last error.
 */
#include "support/named_objects_win.h"

#include <windows.h>

#include "support/scoped_handle_win.h"
#include "support/text_win.h"

namespace vorn {

namespace {

void* OpenEventOfTheSystem(unsigned long access, int inherit, const wchar_t* name) {
  return OpenEventW(access, inherit, name);
}

EventOpener eventOpener = OpenEventOfTheSystem;

}  // namespace

void SetEventOpenerForTesting(EventOpener opener) {
  eventOpener = opener ? opener : OpenEventOfTheSystem;
}

bool OpenErrorMeansPresent(uint32_t error) {
  return error != ERROR_FILE_NOT_FOUND && error != ERROR_PATH_NOT_FOUND;
}

bool NamedEventExists(const std::u16string& name) {
  ScopedKernelHandle event(eventOpener(SYNCHRONIZE, FALSE, AsWide(name)));
  if (event.IsValid())
    return true;
  // Read at once: another system call before this could replace the open's error.
  return OpenErrorMeansPresent(GetLastError());
}

}  // namespace vorn
