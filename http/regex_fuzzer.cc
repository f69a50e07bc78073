// libFuzzer target for the pattern matcher over (pattern, text).
//
// Input: one flags byte, then the pattern, a 0x00 byte, then the text.
// Bytes below 0x80 are ASCII; bytes from 0x80 stand for a few UTF-16 code
// units that matter to lowering and class ranges. Lengths and the machine's
// work are bounded so that exponential patterns end quickly.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "http/regex.h"
#include "http/regex_program.h"

namespace {

// Turns one fuzz input into a pattern, a text and option bits, then drives the matcher through two
// routes. FuzzMatch parses and matches once with case respected and once ignoring it, and a search
// for all matches follows with options taken from the flags byte. Parse errors and missing matches
// are normal outcomes; only a broken guarantee about results reaches Check, whose abort libFuzzer
// reports as a crash.
constexpr std::size_t kMaxPattern = 96;
constexpr std::size_t kMaxText = 256;

// Must keep 16 entries, since Widen indexes it with the low four bits: 0x82 and 0x92 both give
// entry 2, 0x0130.
constexpr char16_t kWide[16] = {0x00C0, 0x00E0, 0x0130, 0x0131, 0x03A3, 0x03C3, 0x0414, 0x0434,
                                0x212A, 0x2126, 0xD800, 0xDC00, 0xFF21, 0xFFFF, 0x00FF, 0x0178};

std::u16string Widen(const std::uint8_t* data, std::size_t size, std::size_t cap) {
  std::u16string out;
  for (std::size_t i = 0; i < size && out.size() < cap; ++i)
    out += data[i] < 0x80 ? static_cast<char16_t>(data[i]) : kWide[data[i] & 15];
  return out;
}

void Check(bool condition) {
  if (!condition)
    std::abort();
}

void CheckMatch(const vorn::RegexMatch& match, const char16_t* text, std::size_t length) {
  Check(match.matchStart >= text && match.matchStart <= match.matchEnd);
  Check(match.matchEnd <= text + length);
  for (const vorn::RegexSpan& span : match.groups) {
    // A group that took no part in the match has no span to check.
    if (!span.start || !span.end)
      continue;
    Check(span.start >= text && span.start <= text + length);
    Check(span.end >= text && span.end <= text + length);
  }
}

void FuzzMatch(const std::u16string& pattern,
               const std::u16string& text,
               vorn::RegexCase letterCase,
               const vorn::RegexLimits& limits) {
  vorn::Regex regex;
  const vorn::RegexParseError error = regex.Parse(pattern.c_str(), letterCase);
  Check(error >= vorn::kRegexOk && error <= vorn::kRegexNullPattern);
  if (error != vorn::kRegexOk) {
    // A failed parse must leave no code, because RunMachine refuses to run an empty program.
    Check(vorn::ProgramOf(regex).code.empty());
    return;
  }
  vorn::RegexMatch match;
  match.limits = limits;
  const char16_t* end = nullptr;
  // The text may hold zero bytes, and the matcher stops at the first, so the bounds use that
  // length rather than text.size().
  const std::size_t length = std::char_traits<char16_t>::length(text.c_str());
  // False also covers a search that ran out of steps or stack.
  if (!regex.Match(text.c_str(), &match, &end))
    return;
  CheckMatch(match, text.c_str(), length);
  Check(end == match.matchEnd);
  Check(match.groups.size() == regex.groupCount());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1)
    return 0;
  const std::uint8_t flags = data[0];
  ++data;
  --size;
  std::size_t split = 0;
  // Without a zero byte the whole input is the pattern and the text is empty.
  while (split < size && data[split] != 0)
    ++split;
  const std::u16string pattern = Widen(data, split, kMaxPattern);
  const std::u16string text =
      split < size ? Widen(data + split + 1, size - split - 1, kMaxText) : std::u16string();

  vorn::RegexLimits limits;
  limits.maxSteps = 20000;
  limits.maxStackEntries = 1 << 16;
  FuzzMatch(pattern, text, vorn::RegexCase::kSensitive, limits);
  FuzzMatch(pattern, text, vorn::RegexCase::kIgnored, limits);

  const vorn::RegexCase letterCase =
      flags & 1 ? vorn::RegexCase::kSensitive : vorn::RegexCase::kIgnored;

  // Bits 1 and 2 ask for 1 to 4 groups: flags 0x06 gives 1 + 3 = 4, possibly more than the pattern
  // has.
  const int groupCount = 1 + ((flags >> 1) & 3);
  const vorn::RegexDuplicates duplicates =
      flags & 8 ? vorn::RegexDuplicates::kKeep : vorn::RegexDuplicates::kDrop;
  std::vector<std::u16string> out;
  const bool ok =
      vorn::FindAllWithLimits(pattern, letterCase, groupCount, text, &out, duplicates, limits);
  if (!ok)
    Check(out.empty());
  for (const std::u16string& s : out)
    Check(s.size() <= text.size());
  return 0;
}
