#include "support/files_win.h"

#include <windows.h>

#include "support/text_win.h"

namespace vorn {

bool LookUpPath(PathKey key, FsPath* path) {
  wchar_t buffer[MAX_PATH];
  DWORD length = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
  // A full buffer means the path was cut short.
  if (length == 0 || length >= MAX_PATH) return false;
  FsPath file = AsUtf16(buffer);
  *path = key == PathKey::ExecutableDir ? ParentDir(file) : file;
  return true;
}

}  // namespace vorn
