/*
 * Finds the bytes between the end of a PE image and its certificate table, using only the file's
 * head and its total size. FindPayload follows the headers in file order, checking that each part
 * lies inside the head before reading it, and ImageEnd then takes the furthest end of the
 * sections' raw data. CheckCabinetHeader is a separate step on the first bytes of the range found.
 */
#include "chrome/installer/sfx/package_layout.h"

namespace vorn::sfx {
namespace {

// Offsets into the PE headers, all little-endian.
constexpr size_t kDosLfanew = 0x3C;
constexpr size_t kCoffSize = 20;
constexpr size_t kSectionHeaderSize = 40;
// Index of the certificate table's entry, counted from 0.
constexpr size_t kSecurityDirectory = 4;
constexpr uint16_t kMagicPe32 = 0x10B;
constexpr uint16_t kMagicPe32Plus = 0x20B;

// Views bytes it does not own. U16 and U32 do no bounds check, so a successful Has must cover the
// bytes first.
class Reader {
 public:
  Reader(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  // False when [offset, offset + n) does not lie inside the data.
  bool Has(uint64_t offset, uint64_t n) const { return offset <= size_ && n <= size_ - offset; }
  uint16_t U16(size_t at) const { return static_cast<uint16_t>(data_[at] | data_[at + 1] << 8); }
  uint32_t U32(size_t at) const {
    return static_cast<uint32_t>(U16(at)) | static_cast<uint32_t>(U16(at + 2)) << 16;
  }

 private:
  const uint8_t* data_;
  size_t size_;
};

// End of the last section's raw data, or empty when a section's raw data
// lies outside the file.
std::optional<uint64_t> ImageEnd(const Reader& in,
                                 size_t sections,
                                 unsigned count,
                                 uint64_t headersEnd,
                                 uint64_t fileSize) {
  // With no raw data in any section, the image ends right after the section table.
  uint64_t end = headersEnd;
  for (unsigned i = 0; i < count; ++i) {
    size_t at = sections + i * kSectionHeaderSize;
    // Held in 64 bits so that the sum of two 32-bit fields cannot wrap and slip under fileSize.
    uint64_t rawSize = in.U32(at + 16);
    uint64_t rawPointer = in.U32(at + 20);
    if (rawSize == 0)
      continue;  // uninitialised data (.bss) has no bytes in the file
    if (rawPointer + rawSize > fileSize)
      return std::nullopt;
    // Sections need not be in file order, so the largest end counts, not the last one.
    if (rawPointer + rawSize > end)
      end = rawPointer + rawSize;
  }
  return end;
}

}  // namespace

std::optional<PayloadRange> FindPayload(const uint8_t* head, size_t headSize, uint64_t fileSize) {
  Reader in(head, headSize);
  if (!in.Has(0, kDosLfanew + 4) || head[0] != 'M' || head[1] != 'Z')
    return std::nullopt;
  uint64_t pe = in.U32(kDosLfanew);
  if (!in.Has(pe, 4 + kCoffSize) || in.U32(pe) != 0x00004550)  // "PE\0\0"
    return std::nullopt;
  size_t coff = pe + 4;
  unsigned sectionCount = in.U16(coff + 2);
  uint64_t optionalSize = in.U16(coff + 16);
  size_t optional = coff + kCoffSize;
  if (!in.Has(optional, 2))
    return std::nullopt;
  uint16_t magic = in.U16(optional);
  size_t directories;  // offset of the data directories inside the optional header
  if (magic == kMagicPe32)
    directories = 96;
  else if (magic == kMagicPe32Plus)
    directories = 112;
  else
    return std::nullopt;
  // This also covers the reads of the directory count and of offset 60 below, both of which lie
  // before the directories.
  if (optionalSize < directories || !in.Has(optional, optionalSize))
    return std::nullopt;
  uint64_t directoryCount = in.U32(optional + directories - 4);
  // Dividing gives the entries that fit: a PE32+ header of 240 bytes has room for (240 - 112) / 8
  // = 16, so a count of 17 is refused.
  if (directoryCount > (optionalSize - directories) / 8)
    return std::nullopt;
  uint64_t sizeOfHeaders = in.U32(optional + 60);
  size_t sections = optional + optionalSize;
  if (!in.Has(sections, uint64_t{sectionCount} * kSectionHeaderSize) || sizeOfHeaders > fileSize)
    return std::nullopt;
  uint64_t headersEnd = sections + uint64_t{sectionCount} * kSectionHeaderSize;
  std::optional<uint64_t> imageEnd = ImageEnd(in, sections, sectionCount, headersEnd, fileSize);
  if (!imageEnd)
    return std::nullopt;
  uint64_t payloadEnd = fileSize;
  if (directoryCount > kSecurityDirectory) {
    // The one directory entry that holds a file offset, not an RVA.
    size_t entry = optional + directories + kSecurityDirectory * 8;
    uint64_t tableOffset = in.U32(entry);
    uint64_t tableSize = in.U32(entry + 4);
    if (tableOffset != 0 || tableSize != 0) {
      // A table starting exactly at the image's end is accepted and gives an empty payload.
      if (tableOffset < *imageEnd || tableOffset + tableSize > fileSize)
        return std::nullopt;
      payloadEnd = tableOffset;
    }
  }
  // Keeps the unsigned subtraction below from wrapping when the section table itself ends beyond
  // fileSize.
  if (*imageEnd > payloadEnd)
    return std::nullopt;
  return PayloadRange{*imageEnd, payloadEnd - *imageEnd};
}

CabinetCheck CheckCabinetHeader(const uint8_t* header, size_t headerSize, uint64_t payloadSize) {
  Reader in(header, headerSize);
  if (payloadSize < 4 || !in.Has(0, 4) || header[0] != 'M' || header[1] != 'S' ||
      header[2] != 'C' || header[3] != 'F')
    return CabinetCheck::kMissing;
  if (payloadSize < kCabinetHeaderSize || !in.Has(0, kCabinetHeaderSize))
    return CabinetCheck::kTruncated;
  // Little-endian total size: bytes 10 27 00 00 are 0x2710, or 10000.
  uint64_t cabinetSize = in.U32(8);
  return cabinetSize <= payloadSize ? CabinetCheck::kOk : CabinetCheck::kTruncated;
}

}  // namespace vorn::sfx
