/*
 * Computes SHA-256 digests and checks ECDSA P-256 signatures through BCrypt. Both public functions
 * feed their bytes through Sha256Stream: VerifyAnswerSignature hashes the message, imports the key
 * and has BCrypt check the signature over the digest, while HashFile reads a file block by block
 * and counts its bytes on the way. Each BCrypt handle goes into a scoped owner as soon as it is
 * made, so an early return releases it. A failed step ends in false, without telling which step it
 * was.
 */
#include "chrome/installer/setup/auto_update/answer_verify_win.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <vector>

#include "support/scoped_handle_win.h"
#include "support/text_win.h"

namespace vorn {

namespace {

// The owners of BCrypt's handles live here, beside the only calls that
// make them, rather than in the shared handle header: that keeps bcrypt.dll
// a dependency of this one file.
struct AlgorithmTraits {
  using Handle = BCRYPT_ALG_HANDLE;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr; }
  static void Close(Handle h) { ::BCryptCloseAlgorithmProvider(h, 0); }
};
using ScopedAlgorithm = ScopedHandle<AlgorithmTraits>;

struct KeyTraits {
  using Handle = BCRYPT_KEY_HANDLE;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr; }
  static void Close(Handle h) { ::BCryptDestroyKey(h); }
};
using ScopedKey = ScopedHandle<KeyTraits>;

struct HashTraits {
  using Handle = BCRYPT_HASH_HANDLE;
  static Handle Invalid() { return nullptr; }
  static bool IsValid(Handle h) { return h != nullptr; }
  static void Close(Handle h) { ::BCryptDestroyHash(h); }
};
using ScopedHash = ScopedHandle<HashTraits>;

// NTSTATUS keeps its severity in the top bits, so warnings and errors are negative. A signature
// that doesn't match comes back as such an error and counts as a failure here.
bool Succeeded(NTSTATUS status) {
  return status >= 0;
}

ScopedAlgorithm OpenAlgorithm(const wchar_t* name) {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!Succeeded(BCryptOpenAlgorithmProvider(&algorithm, name, nullptr, 0)))
    return ScopedAlgorithm();
  return ScopedAlgorithm(algorithm);
}

// `key` as a BCrypt public key of `algorithm`.
ScopedKey ImportKey(BCRYPT_ALG_HANDLE algorithm, const AnswerKey& key) {
  // X and Y have a fixed width, leading zeros included. With 32-byte coordinates the blob is 8 +
  // 32 + 32 = 72 bytes, X at offset 8 and Y at 40.
  std::array<uint8_t, kAnswerKeyCoordinateSize> x;
  std::array<uint8_t, kAnswerKeyCoordinateSize> y;
  if (!AnswerKeyPoint(key.spki, &x, &y))
    return ScopedKey();
  // BCRYPT_ECCPUBLIC_BLOB: the header, then X and Y big-endian.
  std::vector<uint8_t> blob(sizeof(BCRYPT_ECCKEY_BLOB) + x.size() + y.size());
  BCRYPT_ECCKEY_BLOB header = {BCRYPT_ECDSA_PUBLIC_P256_MAGIC,
                               static_cast<ULONG>(kAnswerKeyCoordinateSize)};
  memcpy(blob.data(), &header, sizeof(header));
  memcpy(blob.data() + sizeof(header), x.data(), x.size());
  memcpy(blob.data() + sizeof(header) + x.size(), y.data(), y.size());
  BCRYPT_KEY_HANDLE imported = nullptr;
  if (!Succeeded(BCryptImportKeyPair(algorithm, nullptr, BCRYPT_ECCPUBLIC_BLOB, &imported,
                                     blob.data(), static_cast<ULONG>(blob.size()), 0)))
    return ScopedKey();
  return ScopedKey(imported);
}

}  // namespace

// BCryptHash, the one-call form, is Windows 10 and later; this form is on
// every Windows the program runs on.
struct Sha256Stream::State {
  // Declared before the hash so that it is destroyed after it: the hash object must go before the
  // provider it was made from.
  ScopedAlgorithm algorithm = OpenAlgorithm(BCRYPT_SHA256_ALGORITHM);
  ScopedHash hash;
  bool failed = false;

  // Makes the hash object on first use and again after Finish has dropped it. Once `failed` is
  // set, nothing here clears it.
  bool Ready() {
    if (!failed && !hash) {
      BCRYPT_HASH_HANDLE made = nullptr;
      if (algorithm &&
          Succeeded(BCryptCreateHash(algorithm.Get(), &made, nullptr, 0, nullptr, 0, 0))) {
        hash.Reset(made);
      } else {
        failed = true;
      }
    }
    return !failed;
  }
};

Sha256Stream::Sha256Stream() : state_(std::make_unique<State>()) {}

// Defined here because unique_ptr needs the complete State to delete it, and the header only
// declares that type.
Sha256Stream::~Sha256Stream() = default;

bool Sha256Stream::Add(const void* data, size_t size) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  while (size != 0) {
    // BCrypt takes a 32-bit length, so larger input goes in pieces of at most 1 GiB: 2.5 GiB
    // becomes 1, 1 and 0.5.
    const ULONG piece = static_cast<ULONG>(std::min<size_t>(size, 1u << 30));
    if (!state_->Ready() ||
        !Succeeded(BCryptHashData(state_->hash.Get(), const_cast<PUCHAR>(bytes), piece, 0))) {
      state_->failed = true;
      return false;
    }
    bytes += piece;
    size -= piece;
  }
  // Adding zero bytes skips the loop, yet still reports whether a hash can be had.
  return state_->Ready();
}

bool Sha256Stream::Finish(Sha256Digest* digest) {
  // With nothing added, Ready makes the hash here and the digest is that of empty input.
  const bool finished =
      state_->Ready() && Succeeded(BCryptFinishHash(state_->hash.Get(), digest->data(),
                                                    static_cast<ULONG>(digest->size()), 0));
  // A finished BCrypt hash takes no more data: the next byte starts anew.
  state_->hash.Reset();
  if (!finished)
    state_->failed = true;
  return finished;
}

bool VerifyAnswerSignature(const AnswerKey& key,
                           std::string_view message,
                           const std::array<uint8_t, kAnswerSignatureSize>& signature) {
  Sha256Digest digest;
  Sha256Stream hash;
  if (!hash.Add(message.data(), message.size()) || !hash.Finish(&digest))
    return false;
  const ScopedAlgorithm algorithm = OpenAlgorithm(BCRYPT_ECDSA_P256_ALGORITHM);
  if (!algorithm)
    return false;
  // Declared after the provider, so the key is destroyed first.
  const ScopedKey publicKey = ImportKey(algorithm.Get(), key);
  if (!publicKey)
    return false;
  // ECDSA takes the signature as r || s, as the answer carries it.
  std::array<uint8_t, kAnswerSignatureSize> copy = signature;
  // No padding information is passed, since ECDSA has no padding.
  return Succeeded(BCryptVerifySignature(publicKey.Get(), nullptr, digest.data(),
                                         static_cast<ULONG>(digest.size()), copy.data(),
                                         static_cast<ULONG>(copy.size()), 0));
}

bool HashFile(const FsPath& path, uint64_t* size, Sha256Digest* sha256) {
  // Sharing only reads makes the open fail while another handle can write, and keeps new writers
  // out until the hashing ends.
  const ScopedFileHandle file(CreateFileW(AsWide(path), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file)
    return false;
  Sha256Stream hash;
  std::vector<uint8_t> buffer(1 << 20);
  uint64_t total = 0;
  for (;;) {
    DWORD read = 0;
    if (!ReadFile(file.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr))
      return false;
    // A successful read of zero bytes is the end of the file; an empty file gets here at once,
    // with size 0.
    if (read == 0)
      break;
    if (!hash.Add(buffer.data(), read))
      return false;
    total += read;
  }
  if (!hash.Finish(sha256))
    return false;
  *size = total;
  return true;
}

}  // namespace vorn
