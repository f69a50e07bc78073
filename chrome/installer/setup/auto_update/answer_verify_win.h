// The signed answer's cryptography on Windows, with the system's BCrypt:
// the ECDSA P-256 signature over a statement, and the SHA-256 and size of
// a saved package. Every BCrypt call of the program is in the .cc file.
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_ANSWER_VERIFY_WIN_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_ANSWER_VERIFY_WIN_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>

#include "chrome/installer/setup/auto_update/signed_answer.h"
#include "support/paths.h"

namespace vorn {

// True when `signature` (r || s) is `key`'s ECDSA P-256 signature over
// SHA-256 of `message`. False for any other signature, a key that is not a
// P-256 point, and when BCrypt cannot be used. Fits AnswerSignatureCheck.
[[nodiscard]] bool VerifyAnswerSignature(const AnswerKey& key,
                                         std::string_view message,
                                         const std::array<uint8_t, kAnswerSignatureSize>& signature);

// SHA-256 fed piece by piece. A digest that cannot be had (BCrypt fails)
// makes every later call false.
class Sha256Stream {
 public:
  Sha256Stream();
  ~Sha256Stream();
  Sha256Stream(const Sha256Stream&) = delete;
  Sha256Stream& operator=(const Sha256Stream&) = delete;

  [[nodiscard]] bool Add(const void* data, size_t size);
  // The digest of every byte added; the stream then starts again from none.
  [[nodiscard]] bool Finish(Sha256Digest* digest);

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The size and SHA-256 of the file at `path`, read from its start to its
// end; false when it cannot be opened for reading (with only reading
// shared) or read, or BCrypt fails.
[[nodiscard]] bool HashFile(const FsPath& path, uint64_t* size, Sha256Digest* sha256);

}  // namespace vorn

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_ANSWER_VERIFY_WIN_H_
