// Whether a named kernel object that another process creates is there.
#ifndef SUPPORT_NAMED_OBJECTS_WIN_H_
#define SUPPORT_NAMED_OBJECTS_WIN_H_

#include <cstdint>
#include <string>

namespace vorn {

// Whether an open that failed with `error` still tells that an object of the
// name is there. Only "no such name" (ERROR_FILE_NOT_FOUND, or
// ERROR_PATH_NOT_FOUND for a namespace that does not exist) means absent.
// Everything else means present: access denied for an object of another
// user, another session or a higher integrity level, ERROR_INVALID_HANDLE
// for an object of another kind under the name, and errors the updater
// cannot tell apart. Deciding "absent" wrongly would let a job replace the
// files of a running browser; deciding "present" wrongly only postpones an
// update.
bool OpenErrorMeansPresent(uint32_t error);

// Whether an event named `name` exists, by OpenEventW(SYNCHRONIZE); the
// handle is closed at once. The last-error value is the open's.
bool NamedEventExists(const std::u16string& name);

// The open NamedEventExists makes, OpenEventW unless a test put another in
// place (nullptr puts OpenEventW back). Wine grants every open of a named
// object whatever its security, so a refused open is met only so there.
using EventOpener = void* (*)(unsigned long access, int inherit, const wchar_t* name);
void SetEventOpenerForTesting(EventOpener opener);

}  // namespace vorn

#endif  // SUPPORT_NAMED_OBJECTS_WIN_H_
