// What identifies the bytes of an interrupted download kept on disk: the
// URL they came from, the validator the server sent with them and the whole
// body's length. The record is kept beside the bytes as a few lines of
// text, and read back only to decide whether the bytes may be continued:
// whatever it says, the finished body is checked as a whole.
#ifndef HTTP_PARTIAL_BODY_RECORD_H_
#define HTTP_PARTIAL_BODY_RECORD_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vorn {

struct PartialBodyRecord {
  std::u16string url;
  std::u16string validator;  // printable ASCII, as sent in If-Range
  uint32_t totalLength = 0;
};

// Whether a validator can go back to the server in If-Range: 1 to 256
// characters of printable ASCII.
bool IsSendableValidator(std::u16string_view value);

// The longest record text that is read back.
constexpr size_t kMaxPartialBodyRecordSize = 8192;

// "vorn-partial-body 1", then "url=", "validator=" and "length=" lines,
// each ended by "\n"; the URL in UTF-8. Nothing when the text would not
// read back as exactly this record (a URL with a lone surrogate or a
// control character, one that makes the text too long to read, a validator
// that cannot be sent, a length of 0): such bytes are not to be continued.
std::optional<std::string> FormatPartialBodyRecord(const PartialBodyRecord& record);
// False, with `record` untouched, for anything but exactly that form with a
// URL of well-formed UTF-8, a validator that could be sent back, and a
// length of 1 or more.
bool ParsePartialBodyRecord(std::string_view text, PartialBodyRecord* record);

}  // namespace vorn

#endif  // HTTP_PARTIAL_BODY_RECORD_H_
