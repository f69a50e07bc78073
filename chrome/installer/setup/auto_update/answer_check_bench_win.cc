// Benchmark, not a test: what the signed answer check costs a run. Reads
// the samples of tests/fixtures/make_answer_samples.py (a check answer's
// raw headers with a signed answer, and its key) and prints the first check
// of the process (BCrypt's providers loaded then) and the mean of further
// ones: the answer header found, split and decoded, the signature verified,
// the statement read and its rules applied.
// Usage: answer_check_bench.exe SAMPLE_DIR [ROUNDS]
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "chrome/installer/setup/auto_update/answer_verify_win.h"
#include "chrome/installer/setup/auto_update/signed_answer.h"
#include "support/paths.h"
#include "support/testing/testing_win.h"
#include "support/text.h"
#include "support/text_win.h"

namespace {

double Seconds(const LARGE_INTEGER& from, const LARGE_INTEGER& to) {
  LARGE_INTEGER frequency;
  QueryPerformanceFrequency(&frequency);
  return static_cast<double>(to.QuadPart - from.QuadPart) / frequency.QuadPart;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  using namespace vorn;
  if (argc < 2) {
    std::fprintf(stderr, "usage: answer_check_bench SAMPLE_DIR [ROUNDS]\n");
    return 2;
  }
  const FsPath dir = ToUtf16(argv[1]);
  const int rounds = argc > 2 ? _wtoi(argv[2]) : 1000;
  const std::string der = ReadWholeFile(JoinPath(dir, u"key.der"));
  const std::u16string raw = DecodeUtf8(ReadWholeFile(JoinPath(dir, u"raw_headers")));
  AnswerKey key{};
  if (der.size() != key.spki.size() || raw.empty()) {
    std::fprintf(stderr, "no samples in that folder\n");
    return 2;
  }
  std::copy(der.begin(), der.end(), key.spki.begin());
  AnswerHeaderParts parts;
  const std::vector<std::u16string> values = ResponseHeaderValues(raw, u"Vorn-Answer");
  if (values.size() != 1 || !SplitAnswerHeader(NarrowLowBytes(values[0]), &parts))
    return 2;
  key.id = parts.keyId;
  const AnswerKeyList keys{&key, 1};
  AnswerExpectation expected;
  expected.product = "browser";
  expected.variant = "portable-64bit";
  expected.now = 1767225599;
  expected.version = u"1.1.0.0";
  expected.downloadUrl = u"https://127.0.0.1/packages/p.exe";

  int accepted = 0;
  auto check = [&] {
    AnswerStatement statement;
    if (CheckSignedAnswer(ResponseHeaderValues(raw, u"Vorn-Answer"), keys,
                          &VerifyAnswerSignature, expected, &statement) == AnswerVerdict::kAccepted)
      ++accepted;
  };
  LARGE_INTEGER start, first, end;
  QueryPerformanceCounter(&start);
  check();
  QueryPerformanceCounter(&first);
  for (int i = 0; i < rounds; ++i)
    check();
  QueryPerformanceCounter(&end);
  if (accepted != rounds + 1) {
    std::fprintf(stderr, "the sample answer was refused\n");
    return 1;
  }
  std::printf("answer check, first in the process: %.3f ms\n", Seconds(start, first) * 1e3);
  std::printf("answer check, mean of %d more:      %.3f ms\n", rounds,
              Seconds(first, end) * 1e3 / rounds);
  return 0;
}
