/*
 * Turns version text into a list of 32-bit numbers and orders two such lists. The parser cuts the
 * text at the dots and gives the pieces to ParsePiece from left to right; the first bad piece
 * discards what was gathered, so a caller gets the whole list or none. Comparison goes from the
 * first component on and treats the shorter list as padded with zeros.
 */
#include "support/dotted_version.h"

#include <cstddef>

namespace vorn {

namespace {

// One dot-separated piece: one or more ASCII digits and nothing else, at most
// 4294967295. Only the first piece must be written without leading zeros.
bool ParsePiece(std::string_view piece, bool first, uint32_t* value) {
  if (piece.empty())
    return false;
  if (first && piece.size() > 1 && piece[0] == '0')
    return false;
  // 64 bits leave room for the step before the check: from at most 4294967295, ten times that plus
  // 9 still fits. Checking after each digit keeps longer runs from wrapping.
  uint64_t result = 0;
  for (char c : piece) {
    if (c < '0' || c > '9')
      return false;
    result = result * 10 + static_cast<uint64_t>(c - '0');
    if (result > UINT32_MAX)
      return false;
  }
  *value = static_cast<uint32_t>(result);
  return true;
}

// Compares the components of `longer` past `shared` with zero.
bool HasNonZeroTail(const std::vector<uint32_t>& longer, size_t shared) {
  for (size_t i = shared; i < longer.size(); ++i) {
    if (longer[i] != 0)
      return true;
  }
  return false;
}

}  // namespace

int DottedVersion::Compare(const DottedVersion& other) const {
  const std::vector<uint32_t>& mine = components_;
  const std::vector<uint32_t>& theirs = other.components_;
  size_t shared = mine.size() < theirs.size() ? mine.size() : theirs.size();
  for (size_t i = 0; i < shared; ++i) {
    if (mine[i] != theirs[i])
      return mine[i] < theirs[i] ? -1 : 1;
  }
  if (HasNonZeroTail(mine, shared))
    return 1;
  if (HasNonZeroTail(theirs, shared))
    return -1;
  return 0;
}

DottedVersion ParseDottedVersion(std::string_view text) {
  if (text.empty())
    return DottedVersion();
  std::vector<uint32_t> components;
  size_t start = 0;
  while (true) {
    size_t dot = text.find('.', start);
    std::string_view piece =
        text.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    uint32_t value = 0;
    if (!ParsePiece(piece, components.empty(), &value))
      return DottedVersion();
    components.push_back(value);
    if (dot == std::string_view::npos)
      break;
    // May equal the text's size, as after "1."; substr then gives an empty piece, which ParsePiece
    // refuses.
    start = dot + 1;
  }
  return DottedVersion(std::move(components));
}

}  // namespace vorn
