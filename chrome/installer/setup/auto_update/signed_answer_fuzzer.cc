// Invariants of the signed answer's readers over arbitrary bytes: the
// header value, the statement and the raw headers. Whatever is read must
// be what a strict writer would write again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "chrome/installer/setup/auto_update/signed_answer.h"
#include "support/text.h"

namespace {

// Aborts rather than returning false, since libFuzzer reports a crash as a finding but ignores an
// ordinary return.
void Check(bool condition) {
  if (!condition)
    std::abort();
}

std::string Hex(const uint8_t* data, size_t size) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (size_t i = 0; i < size; ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 15];
  }
  return out;
}

// The statement written again from what was read.
std::string Rewritten(const vorn::AnswerStatement& s) {
  std::string text = "format=1\nproduct=" + s.product + "\nvariant=" + s.variant +
                     "\nchannel=" + s.channel + "\nversion=" + s.version +
                     "\nlocation=" + s.location + "\nsize=";
  // Without a build the struct still holds a size of 0 and a zeroed digest, while the text has
  // empty fields; writing "0" here would break the comparison.
  if (s.HasBuild())
    text += std::to_string(s.size);
  text += "\nsha256=";
  if (s.HasBuild())
    text += Hex(s.sha256.data(), s.sha256.size());
  return text + "\nexpires=" + std::to_string(s.expires) + "\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  vorn::AnswerStatement statement;
  if (vorn::ParseAnswerStatement(bytes, &statement)) {
    // Byte equality is a fair demand because the format allows one spelling per value: had
    // "size=007" been read as 7, it would come back as "size=7" and abort.
    Check(Rewritten(statement) == bytes);
    Check(bytes.find('\r') == std::string_view::npos);
  }

  vorn::AnswerHeaderParts parts;
  if (vorn::SplitAnswerHeader(bytes, &parts)) {
    Check(bytes.substr(0, 16) == Hex(parts.keyId.data(), parts.keyId.size()));
    Check(bytes.find(' ') == std::string_view::npos);
  }

  // Integer division gives the length for every legal remainder: 2 characters make 1 byte, 3 make
  // 2, 4 make 3 and 6 make 4.
  if (const auto decoded = vorn::DecodeBase64Url(bytes))
    Check(decoded->size() == size * 3 / 4);

  const std::u16string raw = vorn::DecodeUtf8(bytes);
  for (const std::u16string& value : vorn::ResponseHeaderValues(raw, u"Vorn-Answer")) {
    Check(value.find(u'\n') == std::u16string::npos);
    // The empty test comes first because front() and back() are undefined on an empty string.
    Check(value.empty() || (value.front() != u' ' && value.back() != u' '));
  }
  return 0;
}
