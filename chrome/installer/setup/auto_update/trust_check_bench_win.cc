// Benchmark, not a test: the trust check of a package against hashing the
// same file with SHA-256, the limit a signature check approaches.
//   package_trust_bench <package> [rounds]
// Prints the best time of each over the rounds and their ratio.
#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <vector>

#include "chrome/installer/setup/auto_update/trust_check_win.h"
#include "support/text_win.h"

namespace {

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

bool HashFile(const wchar_t* path, unsigned long long* bytes) {
  HANDLE file = CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                            FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    return false;
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool ok = BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) == 0 &&
            BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0;
  std::vector<unsigned char> buffer(1 << 20);
  *bytes = 0;
  DWORD read = 0;
  while (ok && ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr) &&
         read > 0) {
    ok = BCryptHashData(hash, buffer.data(), read, 0) == 0;
    *bytes += read;
  }
  unsigned char digest[32];
  ok = ok && BCryptFinishHash(hash, digest, sizeof(digest), 0) == 0;
  if (hash)
    BCryptDestroyHash(hash);
  if (algorithm)
    BCryptCloseAlgorithmProvider(algorithm, 0);
  CloseHandle(file);
  return ok;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 2)
    return 2;
  const int rounds = argc > 2 ? _wtoi(argv[2]) : 3;
  double bestTrust = 1e9, bestHash = 1e9;
  bool trusted = false;
  unsigned long long bytes = 0;
  for (int i = 0; i < rounds; ++i) {
    auto start = std::chrono::steady_clock::now();
    trusted = vorn::IsPackageTrusted(vorn::ToUtf16(argv[1]));
    bestTrust = std::min(bestTrust, Seconds(std::chrono::steady_clock::now() - start));
    start = std::chrono::steady_clock::now();
    if (!HashFile(argv[1], &bytes))
      return 3;
    bestHash = std::min(bestHash, Seconds(std::chrono::steady_clock::now() - start));
  }
  printf("package: %.1f MiB, trusted: %s\n", bytes / 1048576.0, trusted ? "yes" : "no");
  printf("trust check: %.3f s (%.0f MiB/s)\n", bestTrust, bytes / 1048576.0 / bestTrust);
  printf("SHA-256 of the file: %.3f s (%.0f MiB/s)\n", bestHash, bytes / 1048576.0 / bestHash);
  printf("ratio trust check / SHA-256: %.2f\n", bestTrust / bestHash);
  return trusted ? 0 : 1;
}
