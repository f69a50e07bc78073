// Where a self-extracting package keeps its cabinet: after the program's PE
// image and before the Authenticode signature that signing appends, so that
// the signature's digest covers it.
#ifndef CHROME_INSTALLER_SFX_PACKAGE_LAYOUT_H_
#define CHROME_INSTALLER_SFX_PACKAGE_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <optional>

namespace vorn::sfx {

// How many bytes from the start of the file FindPayload needs at most: the
// DOS header, the PE headers and the section table of any image whose
// headers fit the first 64 KiB (a linker writes them in the first 4 KiB).
inline constexpr size_t kPeHeaderReadSize = 64 * 1024;

struct PayloadRange {
  uint64_t offset = 0;  // first byte after the last section's raw data
  uint64_t size = 0;    // up to the signature, or to the end of the file
};

// Reads the PE layout from `head` (the first `headSize` bytes of a file of
// `fileSize` bytes) and returns the bytes between the end of the image and
// the start of the certificate table (or the end of the file when there is
// none). Empty when the headers are not a well-formed PE32/PE32+ image that
// lies inside the file, when the certificate table does not lie after the
// image and inside the file, or when `head` is shorter than the headers.
std::optional<PayloadRange> FindPayload(const uint8_t* head, size_t headSize, uint64_t fileSize);

enum class CabinetCheck {
  kOk,
  kMissing,    // no cabinet signature at the payload's start
  kTruncated,  // the cabinet claims more bytes than the payload holds
};

// The fixed cabinet header's size: the signature "MSCF", a reserved word and
// the cabinet's total size in bytes.
inline constexpr size_t kCabinetHeaderSize = 12;

// Checks the cabinet header at the payload's start (`header` holds the first
// min(payload size, kCabinetHeaderSize) bytes). Padding after the cabinet
// (signing aligns the certificate table to 8 bytes) is allowed.
CabinetCheck CheckCabinetHeader(const uint8_t* header, size_t headerSize, uint64_t payloadSize);

}  // namespace vorn::sfx

#endif  // CHROME_INSTALLER_SFX_PACKAGE_LAYOUT_H_
