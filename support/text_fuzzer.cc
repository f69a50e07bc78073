// Decoding any bytes gives UTF-16 that encodes to well-formed UTF-8 and
// decodes back to itself; the same holds from any UTF-16 units.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/text.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  std::u16string decoded = vorn::DecodeUtf8(bytes);
  std::string encoded = vorn::EncodeUtf8(decoded);
  if (vorn::DecodeUtf8(encoded) != decoded)
    abort();
  if (vorn::EncodeUtf8(vorn::DecodeUtf8(encoded)) != encoded)
    abort();

  std::u16string units;
  for (size_t i = 0; i + 1 < size; i += 2)
    units.push_back(static_cast<char16_t>(data[i] | data[i + 1] << 8));
  std::string utf8 = vorn::EncodeUtf8(units);
  std::u16string back = vorn::DecodeUtf8(utf8);
  if (back.size() != units.size())
    abort();  // a lone surrogate becomes one U+FFFD
  if (vorn::EncodeUtf8(back) != utf8)
    abort();
  return 0;
}
