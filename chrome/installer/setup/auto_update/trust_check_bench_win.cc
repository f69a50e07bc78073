// Benchmark, not a test: the trust check of one large package against
// hashing the same file with SHA-256, the least a signature check must do.
// tools/bench/trust_check_bench.sh makes the signed package and runs both
// variants in turn, each in its own process so that each peak memory figure
// is that variant's alone.
// Usage: trust_check_bench.exe trust|sha256 FILE
// Prints: "<variant> ms=<wall> result=<1 trusted or hashed, 0 not> peak_ws=<bytes>"
#include <windows.h>

#include <bcrypt.h>
#include <psapi.h>

#include <cstdio>
#include <cwchar>
#include <vector>

#include "chrome/installer/setup/auto_update/trust_check_win.h"
#include "support/scoped_handle_win.h"
#include "support/text_win.h"

namespace {

double NowMs() {
  LARGE_INTEGER frequency, counter;
  QueryPerformanceFrequency(&frequency);
  QueryPerformanceCounter(&counter);
  return 1000.0 * static_cast<double>(counter.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// SHA-256 of the whole file through BCrypt, read in 1 MiB blocks.
bool HashFile(const wchar_t* path) {
  vorn::ScopedFileHandle file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                          OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  if (!file || BCryptOpenAlgorithmProvider(&algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) != 0)
    return false;
  BCRYPT_HASH_HANDLE hash = nullptr;
  bool hashed = BCryptCreateHash(algorithm, &hash, nullptr, 0, nullptr, 0, 0) == 0;
  std::vector<UCHAR> block(1 << 20);
  DWORD read = 0;
  while (hashed &&
         ReadFile(file.Get(), block.data(), static_cast<DWORD>(block.size()), &read, nullptr) &&
         read > 0) {
    hashed = BCryptHashData(hash, block.data(), read, 0) == 0;
  }
  UCHAR digest[32];
  hashed = hashed && BCryptFinishHash(hash, digest, sizeof digest, 0) == 0;
  if (hash != nullptr)
    BCryptDestroyHash(hash);
  BCryptCloseAlgorithmProvider(algorithm, 0);
  return hashed;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc != 3 || (std::wcscmp(argv[1], L"trust") != 0 && std::wcscmp(argv[1], L"sha256") != 0)) {
    std::fprintf(stderr, "usage: trust_check_bench.exe trust|sha256 FILE\n");
    return 2;
  }
  const bool trust = std::wcscmp(argv[1], L"trust") == 0;
  double start = NowMs();
  bool result = trust ? vorn::IsPackageTrusted(vorn::ToUtf16(argv[2])) : HashFile(argv[2]);
  double ms = NowMs() - start;
  PROCESS_MEMORY_COUNTERS memory = {};
  memory.cb = sizeof memory;
  GetProcessMemoryInfo(GetCurrentProcess(), &memory, sizeof memory);
  std::printf("%ls ms=%.1f result=%d peak_ws=%llu\n", argv[1], ms, result ? 1 : 0,
              static_cast<unsigned long long>(memory.PeakWorkingSetSize));
  return result ? 0 : 1;
}
