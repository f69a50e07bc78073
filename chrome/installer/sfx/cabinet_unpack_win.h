// Unpacking the cabinet stored inside the package's own file with the
// system's cabinet.dll (FDI).
#ifndef CHROME_INSTALLER_SFX_CABINET_UNPACK_WIN_H_
#define CHROME_INSTALLER_SFX_CABINET_UNPACK_WIN_H_

#include <string>

#include "chrome/installer/sfx/package_layout.h"
#include "chrome/installer/sfx/stub_arguments.h"

namespace vorn::sfx {

struct UnpackOutcome {
  StubExit exit = kStubOk;
  std::string message;  // UTF-8, why it failed
};

// Unpacks the cabinet at `payload` inside `packagePath` into `folder`,
// which this run creates (with any missing parents) and which must not
// exist yet: an existing folder or a link at its place is refused with
// kStubFolderExists, and nothing is written. Inside it, too, every folder
// and file is made anew (a folder, file or link that stands there already
// refuses the unpack, kStubFolderExists), the folders are held open until
// the end, and everything is created accessible to this user alone. Each
// file is flushed to disk before the run reports success.
//
// All or nothing as far as the package can tell: every entry name is
// checked in a first pass that writes nothing, so a refused name leaves no
// trace; when writing fails half-way, the files and folders this run created
// are removed again (files that already existed and were overwritten stay
// overwritten). A caller that only tests whether an unpacked file is present
// then never sees half a tree.
UnpackOutcome UnpackCabinet(const std::wstring& packagePath,
                            const PayloadRange& payload,
                            const std::wstring& folder);

}  // namespace vorn::sfx

#endif  // CHROME_INSTALLER_SFX_CABINET_UNPACK_WIN_H_
