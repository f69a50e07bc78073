// libFuzzer target for the record kept beside an interrupted download, both
// ways round: any text is read without fault, and a text that is read is
// exactly the text its record writes; any record, the input's bytes taken
// as its URL's UTF-16 units, writes a text only when that text reads back
// as exactly that record.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "http/partial_body_record.h"

namespace {

bool Same(const vorn::PartialBodyRecord& a, const vorn::PartialBodyRecord& b) {
  return a.url == b.url && a.validator == b.validator && a.totalLength == b.totalLength;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  // Reading what was written.
  vorn::PartialBodyRecord record;
  if (vorn::ParsePartialBodyRecord(text, &record)) {
    const std::optional<std::string> written = vorn::FormatPartialBodyRecord(record);
    if (!written || *written != text)
      std::abort();
  }
  // Writing what was read: the first bytes pick the validator and length,
  // the rest are the URL's units.
  if (size >= 5) {
    vorn::PartialBodyRecord made;
    made.validator = size % 3 == 0 ? u"\"v\"" : size % 3 == 1 ? u"" : u"W/\"\x7f\"";
    made.totalLength = static_cast<uint32_t>(data[0]) | static_cast<uint32_t>(data[1]) << 8 |
                       static_cast<uint32_t>(data[2]) << 16 | static_cast<uint32_t>(data[3]) << 24;
    for (size_t i = 4; i + 1 < size; i += 2)
      made.url += static_cast<char16_t>(data[i] | data[i + 1] << 8);
    const std::optional<std::string> written = vorn::FormatPartialBodyRecord(made);
    vorn::PartialBodyRecord read;
    if (written && (!vorn::ParsePartialBodyRecord(*written, &read) || !Same(read, made)))
      std::abort();
  }
  return 0;
}
