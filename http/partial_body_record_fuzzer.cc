// libFuzzer target for the record kept beside an interrupted download: any
// text is read without fault, and a record that is read writes back to the
// same text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "http/partial_body_record.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  vorn::PartialBodyRecord record;
  if (vorn::ParsePartialBodyRecord(text, &record)) {
    vorn::PartialBodyRecord again;
    if (!vorn::ParsePartialBodyRecord(vorn::FormatPartialBodyRecord(record), &again) ||
        again.url != record.url || again.validator != record.validator ||
        again.totalLength != record.totalLength) {
      std::abort();
    }
  }
  return 0;
}
