// The signed answer's cryptography through the system's BCrypt, against
// keys, signatures and digests made at test time by Python's cryptography
// (tests/fixtures/make_answer_samples.py).
#include "chrome/installer/setup/auto_update/answer_verify_win.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "support/testing/testing_win.h"
#include "support/text_win.h"

namespace vorn {
namespace {

// The samples are looked up beside the test executable, so the working directory does not matter.
FsPath SampleDir() {
  wchar_t exe[MAX_PATH];
  const DWORD length = GetModuleFileNameW(nullptr, exe, MAX_PATH);
  return JoinPath(ParentDir(ToUtf16(std::wstring_view(exe, length))), u"answer_samples");
}

// EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void. A
// missing sample is recorded as a failure and the test runs on with an empty string.
std::string Sample(const char16_t* name) {
  const std::string bytes = ReadWholeFile(JoinPath(SampleDir(), name));
  EXPECT_FALSE(bytes.empty()) << "no sample " << Printable(name);
  return bytes;
}

AnswerKey KeyFrom(const std::string& der) {
  AnswerKey key{};
  EXPECT_EQ(der.size(), key.spki.size());
  // The size check above does not stop the function, so the shorter length bounds the copy. The
  // key's id stays at its default: verification reads only `spki`.
  std::copy_n(der.begin(), std::min(der.size(), key.spki.size()), key.spki.begin());
  return key;
}

std::array<uint8_t, kAnswerSignatureSize> SignatureFrom(const std::string& bytes) {
  std::array<uint8_t, kAnswerSignatureSize> signature{};
  EXPECT_EQ(bytes.size(), signature.size());
  std::copy_n(bytes.begin(), std::min(bytes.size(), signature.size()), signature.begin());
  return signature;
}

// Each refused row changes one input of the accepted first row, so a wrong result points at that
// input.
TEST(VerifyAnswerSignature, OnlyTheSignersSignatureOverTheSameBytes) {
  const AnswerKey key = KeyFrom(Sample(u"key.der"));
  const AnswerKey other = KeyFrom(Sample(u"other_key.der"));
  const std::string statement = Sample(u"statement");
  const auto signature = SignatureFrom(Sample(u"statement.sig"));
  auto changedSignature = signature;
  // The signature is r in bytes 0 to 31 and s in bytes 32 to 63, so this flips the lowest bit of
  // s.
  changedSignature[63] ^= 1;
  auto changedR = signature;
  changedR[0] ^= 0x80;
  std::string changedStatement = statement;
  changedStatement[changedStatement.find("1.1.0.0")] = '2';
  AnswerKey notOnTheCurve = key;
  // The last of the key's 91 bytes is the lowest byte of Y. With X unchanged, the pair no longer
  // satisfies the curve's equation.
  notOnTheCurve.spki[90] ^= 1;
  const std::array<uint8_t, kAnswerSignatureSize> zeros{};

  const struct {
    const char* what;
    const AnswerKey& key;
    const std::string& message;
    std::array<uint8_t, kAnswerSignatureSize> signature;
    bool verifies;
  } cases[] = {
      {"the signature", key, statement, signature, true},
      {"a changed s", key, statement, changedSignature, false},
      {"a changed r", key, statement, changedR, false},
      {"all zeros", key, statement, zeros, false},
      {"a changed statement", key, changedStatement, signature, false},
      {"another key", other, statement, signature, false},
      {"a point not on the curve", notOnTheCurve, statement, signature, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(VerifyAnswerSignature(c.key, c.message, c.signature), c.verifies) << c.what;
  }
}

TEST(HashFile, SizeAndSha256OfTheWholeFile) {
  uint64_t size = 0;
  Sha256Digest digest{};
  ASSERT_TRUE(HashFile(JoinPath(SampleDir(), u"large.bin"), &size, &digest));
  // Not a multiple of HashFile's 1 MiB buffer: three full blocks, then one of 17 bytes, so a short
  // last block is covered.
  EXPECT_EQ(size, 3u * 1024 * 1024 + 17);
  // The sample holds the raw digest bytes, not hex text.
  EXPECT_EQ(std::string(digest.begin(), digest.end()), Sample(u"large.sha256"));

  ScratchDir scratch;
  ASSERT_TRUE(WriteWholeFile(scratch / u"abc", "abc"));
  ASSERT_TRUE(HashFile(scratch / u"abc", &size, &digest));
  EXPECT_EQ(size, 3u);
  // The well-known SHA-256 test vector for this text, which makes this half independent of the
  // sample files.
  const Sha256Digest abc = {0xba, 0x78, 0x16, 0xbf, 0x8f, 0x01, 0xcf, 0xea, 0x41, 0x41, 0x40,
                            0xde, 0x5d, 0xae, 0x22, 0x23, 0xb0, 0x03, 0x61, 0xa3, 0x96, 0x17,
                            0x7a, 0x9c, 0xb4, 0x10, 0xff, 0x61, 0xf2, 0x00, 0x15, 0xad};
  EXPECT_EQ(digest, abc);
  EXPECT_FALSE(HashFile(scratch / u"missing", &size, &digest));
}

}  // namespace
}  // namespace vorn
