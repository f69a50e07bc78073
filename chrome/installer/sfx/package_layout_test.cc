/*
 * Builds small PE headers in memory and checks which payload range FindPayload derives from them,
 * then checks the cabinet header test separately. Image describes a valid unsigned package by
 * default; each test changes a few fields, and Find serialises the result and passes it on with a
 * chosen file size. No file is needed, because the parser sees just the head and a number for the
 * total size.
 */
#include "chrome/installer/sfx/package_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <vector>

namespace vorn::sfx {
namespace {

struct Section {
  uint32_t rawSize;
  uint32_t rawPointer;
};

// The headers of a PE image as a linker lays them out: DOS header with
// e_lfanew 0x80, "PE\0\0", COFF header, optional header, section table.
struct Image {
  bool pe32Plus = true;
  uint32_t directoryCount = 16;
  // Lets the header claim more entries than it has space for, while the section table stays where
  // directoryCount puts it.
  uint32_t declaredDirectoryCount = 0;  // when not 0: the count field, with room for directoryCount
  std::vector<Section> sections = {{0x200, 0x400}, {0x600, 0x600}};  // image ends at 0xC00
  // Offset and size both 0 stand for an unsigned package.
  uint32_t securityOffset = 0;
  uint32_t securitySize = 0;

  std::vector<uint8_t> Headers() const {
    // The default section table starts at 0x84 + 20 + 240 = 0x188, which leaves room for 15
    // section headers of 40 bytes. A longer list would be written past the buffer.
    std::vector<uint8_t> out(0x400, 0);
    auto put16 = [&](size_t at, uint32_t v) {
      out[at] = v & 0xFF;
      out[at + 1] = (v >> 8) & 0xFF;
    };
    auto put32 = [&](size_t at, uint32_t v) {
      put16(at, v & 0xFFFF);
      put16(at + 2, v >> 16);
    };
    out[0] = 'M';
    out[1] = 'Z';
    put32(0x3C, 0x80);
    put32(0x80, 0x00004550);
    size_t coff = 0x84;
    size_t directories = pe32Plus ? 112 : 96;
    // By default 112 + 8 * 16 = 240 bytes.
    uint32_t optionalSize = static_cast<uint32_t>(directories + 8 * directoryCount);
    put16(coff + 2, static_cast<uint32_t>(sections.size()));
    put16(coff + 16, optionalSize);
    size_t optional = coff + 20;
    put16(optional, pe32Plus ? 0x20B : 0x10B);
    put32(optional + 60, 0x400);  // SizeOfHeaders
    put32(optional + directories - 4,
          declaredDirectoryCount ? declaredDirectoryCount : directoryCount);
    // Entry 4 starts 4 * 8 = 32 bytes into the directories. With fewer than five entries that
    // position belongs to the section table.
    if (directoryCount > 4) {
      put32(optional + directories + 32, securityOffset);
      put32(optional + directories + 36, securitySize);
    }
    size_t table = optional + optionalSize;
    for (size_t i = 0; i < sections.size(); ++i) {
      // A name such as ".text1": with four directories the table starts
      // where a fifth directory entry would be.
      const char name[8] = {'.', 't', 'e', 'x', 't', static_cast<char>('1' + i), 0, 0};
      std::copy(name, name + 8, out.begin() + static_cast<std::ptrdiff_t>(table + 40 * i));
      put32(table + 40 * i + 16, sections[i].rawSize);
      put32(table + 40 * i + 20, sections[i].rawPointer);
    }
    return out;
  }
};

// fileSize is independent of the header buffer's length, so a test can pretend the file is longer
// or cut short.
std::optional<PayloadRange> Find(const Image& image, uint64_t fileSize) {
  std::vector<uint8_t> headers = image.Headers();
  return FindPayload(headers.data(), headers.size(), fileSize);
}

TEST(PackageLayoutTest, UnsignedPayloadRunsToTheEndOfTheFile) {
  Image image;
  auto payload = Find(image, 0xC00 + 5000);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->offset, 0xC00u);
  EXPECT_EQ(payload->size, 5000u);
}

TEST(PackageLayoutTest, SignedPayloadEndsAtTheCertificateTable) {
  Image image;
  // The padding counts as payload, hence 5008 bytes below rather than 5000; CheckCabinetHeader
  // tolerates the surplus.
  image.securityOffset = 0xC00 + 5000 + 8;  // 8-byte alignment padding
  image.securitySize = 0x900;
  // The file ends exactly where the table does, the largest table that is still accepted.
  auto payload = Find(image, image.securityOffset + image.securitySize);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->offset, 0xC00u);
  EXPECT_EQ(payload->size, 5008u);
}

TEST(PackageLayoutTest, Pe32AndSectionOrder) {
  Image image;
  image.pe32Plus = false;
  // The section reaching furthest comes first; using the last entry instead would give 0x400 +
  // 0x200 = 0x600.
  image.sections = {{0x600, 0x600}, {0, 0}, {0x200, 0x400}};  // .bss has no raw data
  auto payload = Find(image, 0x1000);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->offset, 0xC00u);
  EXPECT_EQ(payload->size, 0x400u);
}

// The certificate table is directory entry 4: an image with four entries
// or fewer has none, and the bytes after its fourth entry (here the first
// section's name) are not read as one.
TEST(PackageLayoutTest, FewDirectoriesMeanNoSignature) {
  // Four is the boundary: its entries have indexes 0 to 3, so index 4 is already outside.
  for (uint32_t count : {0u, 3u, 4u}) {
    Image image;
    image.directoryCount = count;
    auto payload = Find(image, 0x1000);
    ASSERT_TRUE(payload) << count << " directories";
    EXPECT_EQ(payload->offset, 0xC00u) << count << " directories";
    EXPECT_EQ(payload->size, 0x400u) << count << " directories";
  }
}

TEST(PackageLayoutTest, NoPayloadIsAnEmptyRange) {
  // An image that fills its file is well formed, so the result holds a range of size 0 and is not
  // empty itself.
  auto payload = Find(Image(), 0xC00);
  ASSERT_TRUE(payload);
  EXPECT_EQ(payload->size, 0u);
}

TEST(PackageLayoutTest, DamagedLayoutsAreRefused) {
  struct Case {
    const char* what;
    Image image;
    uint64_t fileSize;
  };
  // Unchanged, since the fault lies in the file size: the image ends at 0xC00 and 0xBFF is one
  // byte short.
  Image sectionPastEnd;
  Image tableInsideImage;
  tableInsideImage.securityOffset = 0x800;
  tableInsideImage.securitySize = 0x100;
  Image tableCutOff;  // a signed package whose end was lost
  // The table would end at 0x1900, beyond the file size of 0x1800 used below.
  tableCutOff.securityOffset = 0x1000;
  tableCutOff.securitySize = 0x900;
  Image tableAtOffsetZero;  // a size without a place is no "unsigned"
  tableAtOffsetZero.securitySize = 0x100;
  Image tooManyDirectories;
  // The header keeps its space for 16 entries, so 17 is the smallest count that does not fit.
  tooManyDirectories.declaredDirectoryCount = 17;
  const Case cases[] = {
      {"section past the end", sectionPastEnd, 0xBFF},
      {"certificate table inside the image", tableInsideImage, 0x2000},
      {"certificate table cut off", tableCutOff, 0x1800},
      {"certificate table at offset 0 with a size", tableAtOffsetZero, 0x2000},
      {"directory count beyond the optional header", tooManyDirectories, 0x2000},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(Find(c.image, c.fileSize)) << c.what;
}

TEST(PackageLayoutTest, DamagedHeadersAreRefused) {
  std::vector<uint8_t> good = Image().Headers();
  // Shows that the unpatched headers pass, so each refusal below is due to its single changed
  // byte.
  ASSERT_TRUE(FindPayload(good.data(), good.size(), 0x1000));
  struct Patch {
    const char* what;
    size_t at;
    uint8_t value;
  };
  // Each patch changes one byte of a little-endian field. 0x40 at 0x3D turns e_lfanew 0x80 into
  // 0x4080, beyond the 0x400 bytes given; 0x10 shrinks the optional header from 240 to 16 bytes;
  // 0xF0 claims 240 sections, whose table would need 9600 bytes.
  const Patch patches[] = {
      {"no MZ", 0, 'X'},
      {"e_lfanew past the headers", 0x3D, 0x40},
      {"no PE signature", 0x81, 'F'},
      {"unknown optional header magic", 0x84 + 20, 0x0C},
      {"optional header shorter than its directories", 0x84 + 16, 0x10},
      {"section table past the headers", 0x84 + 2, 0xF0},
  };
  for (const Patch& p : patches) {
    std::vector<uint8_t> bad = good;
    bad[p.at] = p.value;
    EXPECT_FALSE(FindPayload(bad.data(), bad.size(), 0x1000)) << p.what;
  }
  // Headers shorter than the section table.
  EXPECT_FALSE(FindPayload(good.data(), 0x100, 0x1000));
  // With a size of 0 the bounds check must fail before the first byte is looked at.
  EXPECT_FALSE(FindPayload(good.data(), 0, 0x1000));
}

TEST(PackageLayoutTest, CabinetHeader) {
  struct Case {
    const char* what;
    std::vector<uint8_t> header;
    uint64_t payloadSize;
    CabinetCheck expected;
  };
  // The size bytes 0x10, 0x27 mean 10000, so payloads of 10000 and 9999 bytes sit on either side
  // of the limit. Six bytes with a valid signature count as truncated, not missing, because the
  // signature is tested before the header's full length.
  const Case cases[] = {
      {"whole cabinet",
       {'M', 'S', 'C', 'F', 0, 0, 0, 0, 0x10, 0x27, 0, 0},
       10000,
       CabinetCheck::kOk},
      {"padding after it",
       {'M', 'S', 'C', 'F', 0, 0, 0, 0, 0x10, 0x27, 0, 0},
       10007,
       CabinetCheck::kOk},
      {"one byte short",
       {'M', 'S', 'C', 'F', 0, 0, 0, 0, 0x10, 0x27, 0, 0},
       9999,
       CabinetCheck::kTruncated},
      {"header cut", {'M', 'S', 'C', 'F', 0, 0}, 6, CabinetCheck::kTruncated},
      {"no signature",
       {'M', 'Z', 'C', 'F', 0, 0, 0, 0, 0x10, 0, 0, 0},
       100,
       CabinetCheck::kMissing},
      {"nothing", {}, 0, CabinetCheck::kMissing},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CheckCabinetHeader(c.header.data(), c.header.size(), c.payloadSize), c.expected)
        << c.what;
}

}  // namespace
}  // namespace vorn::sfx
