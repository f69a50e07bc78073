#include "http/partial_body_record.h"

#include <algorithm>

#include "support/text.h"

namespace vorn {
namespace {

constexpr std::string_view kFirstLine = "vorn-partial-body 1";
constexpr size_t kMaxValidatorLength = 256;

// Takes the line at `*pos` that starts with `key`; false when the next line
// is not one.
bool TakeLine(std::string_view text, size_t* pos, std::string_view key, std::string_view* value) {
  // The last line needs its "\n" too: text cut off mid-line is refused, not read as a shorter
  // value.
  size_t end = text.find('\n', *pos);
  if (end == std::string_view::npos)
    return false;
  std::string_view line = text.substr(*pos, end - *pos);
  *pos = end + 1;
  if (line.substr(0, key.size()) != key)
    return false;
  *value = line.substr(key.size());
  return true;
}

// A URL line may hold well-formed UTF-8, never a control character. An
// ill-formed sequence would be read as U+FFFD, and the record written from
// it would not be the one read.
bool IsUrlLine(std::string_view text) {
  const bool printable = std::all_of(text.begin(), text.end(), [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return u >= 0x20 && u != 0x7F;
  });
  return printable && EncodeUtf8(DecodeUtf8(text)) == text;
}

}  // namespace

bool IsSendableValidator(std::u16string_view value) {
  if (value.empty() || value.size() > kMaxValidatorLength)
    return false;
  return std::all_of(value.begin(), value.end(), [](char16_t c) { return c >= 0x20 && c < 0x7F; });
}

std::optional<std::string> FormatPartialBodyRecord(const PartialBodyRecord& record) {
  std::string text = std::string(kFirstLine) + "\nurl=" + EncodeUtf8(record.url) +
                     "\nvalidator=" + EncodeUtf8(record.validator) +
                     "\nlength=" + std::to_string(record.totalLength) + "\n";
  PartialBodyRecord again;
  if (!ParsePartialBodyRecord(text, &again) || again.url != record.url ||
      again.validator != record.validator || again.totalLength != record.totalLength) {
    return std::nullopt;
  }
  return text;
}

bool ParsePartialBodyRecord(std::string_view text, PartialBodyRecord* record) {
  if (text.size() > kMaxPartialBodyRecordSize)
    return false;
  size_t pos = 0;
  std::string_view first, url, validator, length;
  // The whole first line serves as its key, so the rest must be empty: "vorn-partial-body 12"
  // leaves "2" and is refused.
  if (!TakeLine(text, &pos, kFirstLine, &first) || !first.empty() ||
      !TakeLine(text, &pos, "url=", &url) || !TakeLine(text, &pos, "validator=", &validator) ||
      !TakeLine(text, &pos, "length=", &length) || pos != text.size()) {
    return false;
  }
  // Bytes of 0x80 and above widen to characters that are no printable ASCII.
  const std::u16string widened = WidenAscii(validator);
  // Ten digits reach at most 9999999999, which cannot overflow the 64-bit value before the range
  // check; refusing a leading 0 also rules out a zero length.
  if (url.empty() || !IsUrlLine(url) || !IsSendableValidator(widened) || length.empty() ||
      length.size() > 10 || length[0] == '0') {
    return false;
  }
  uint64_t value = 0;
  for (char c : length) {
    if (c < '0' || c > '9')
      return false;
    value = value * 10 + static_cast<uint64_t>(c - '0');
  }
  if (value > UINT32_MAX)
    return false;
  record->url = DecodeUtf8(url);
  record->validator = widened;
  record->totalLength = static_cast<uint32_t>(value);
  return true;
}

}  // namespace vorn
