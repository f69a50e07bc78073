// Feeds arbitrary bytes to the package's two parsers: the PE layout (the
// bytes as a file's head, with a file size taken from the first bytes) and
// the entry-name check. Both must stay inside their input and keep their
// promises.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "chrome/installer/sfx/entry_name.h"
#include "chrome/installer/sfx/package_layout.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 4)
    return 0;
  uint64_t fileSize = size + (data[0] | data[1] << 8 | data[2] << 16);
  const uint8_t* head = data + 3;
  size_t headSize = size - 3;
  if (auto payload = vorn::sfx::FindPayload(head, headSize, fileSize)) {
    if (payload->offset > fileSize || payload->size > fileSize - payload->offset)
      abort();
  }
  vorn::sfx::CheckCabinetHeader(head, headSize, fileSize);
  std::string_view name(reinterpret_cast<const char*>(head), headSize);
  vorn::sfx::EntryNameCheck check = vorn::sfx::CheckEntryName(name);
  if (check == vorn::sfx::EntryNameCheck::kOk) {
    // An accepted name never starts with a separator, holds no colon and no
    // ".." component.
    if (name.front() == '\\' || name.front() == '/' || name.find(':') != name.npos)
      abort();
    if (name == ".." || name.rfind("..\\", 0) == 0 || name.find("\\..\\") != name.npos)
      abort();
  }
  return 0;
}
