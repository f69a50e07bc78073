// Any text either parses to components that print back to an equal version,
// or to the value without components; comparison stays antisymmetric.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "support/dotted_version.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  vorn::DottedVersion version = vorn::ParseDottedVersion(text);
  if (version.HasComponents()) {
    std::string printed;
    for (uint32_t c : version.Components())
      printed += (printed.empty() ? "" : ".") + std::to_string(c);
    vorn::DottedVersion again = vorn::ParseDottedVersion(printed);
    if (!again.HasComponents() || again.Compare(version) != 0)
      abort();
    // Only digits and dots can have parsed.
    if (text.find_first_not_of("0123456789.") != std::string_view::npos)
      abort();
  }
  size_t half = size / 2;
  vorn::DottedVersion a = vorn::ParseDottedVersion(text.substr(0, half));
  vorn::DottedVersion b = vorn::ParseDottedVersion(text.substr(half));
  if (a.Compare(b) != -b.Compare(a))
    abort();
  if (a.Compare(a) != 0)
    abort();
  return 0;
}
