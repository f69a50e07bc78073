// Dotted version numbers such as 1.2.3.4.
#ifndef SUPPORT_DOTTED_VERSION_H_
#define SUPPORT_DOTTED_VERSION_H_

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

namespace vorn {

// An ordered list of unsigned 32-bit components. A value that failed to
// parse has no components; it can still be stored and compared, and then
// counts as all zeros.
class DottedVersion {
 public:
  DottedVersion() = default;
  explicit DottedVersion(std::vector<uint32_t> components) : components_(std::move(components)) {}

  bool HasComponents() const { return !components_.empty(); }
  const std::vector<uint32_t>& Components() const { return components_; }

  // Returns -1, 0 or 1: this value is less than, equal to or greater than
  // `other`. Missing components count as 0, so 1.2 equals 1.2.0.0.
  int Compare(const DottedVersion& other) const;
  // True when Compare(other) gives 0 or 1.
  bool IsAtLeast(const DottedVersion& other) const { return Compare(other) >= 0; }

 private:
  std::vector<uint32_t> components_;
};

// Parses 8-bit text. Anything but dot-separated runs of ASCII digits, each
// at most 4294967295, the first without leading zeros, gives the value
// without components.
DottedVersion ParseDottedVersion(std::string_view text);

}  // namespace vorn

#endif  // SUPPORT_DOTTED_VERSION_H_
