// Prints figures for FindAll: the program's five patterns over a header
// block of about 4 KB and over a 1 MB body, each against std::wregex doing
// the same work (compile, find every match, collect group 1, drop
// duplicates), and the growth of the tag searches with the body's size.
// A benchmark, not a test: it asserts nothing and is not run by CTest.
//
//   regex_bench            all figures
//   regex_bench --quick    1 and 10 MB only for the growth series
#include <chrono>
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <string>
#include <vector>

// libstdc++'s <regex> trips GCC's maybe-uninitialized analysis.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
#include <regex>

#include "http/regex.h"

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point since) {
  return std::chrono::duration<double>(Clock::now() - since).count();
}

// Each byte becomes one UTF-16 unit of the same value. The cast through unsigned char matters
// where plain char is signed: byte 0xE9 would otherwise sign-extend to 0xFFE9 instead of 0x00E9.
std::u16string Widen(const char* s) {
  std::u16string out;
  while (*s)
    out += static_cast<char16_t>(static_cast<unsigned char>(*s++));
  return out;
}

std::u16string HeaderBlock() {
  std::u16string block = Widen(
      "HTTP/1.1 200 OK\r\n"
      "Date: Tue, 22 Dec 2026 13:45:30 GMT\r\n"
      "Server: vorn-update/2.4\r\n"
      "Content-Type: application/octet-stream; charset=UTF-8\r\n"
      "Content-Length: 104857600\r\n"
      "Cache-Control: private, max-age=0, no-cache, no-store, must-revalidate\r\n"
      "Strict-Transport-Security: max-age=31536000; includeSubDomains; preload\r\n"
      "Content-Security-Policy: default-src 'self'; script-src 'self' 'unsafe-inline' "
      "https://cdn.example.test; style-src 'self' 'unsafe-inline'; img-src 'self' data: "
      "https:; connect-src 'self' https://api.example.test wss://push.example.test; "
      "frame-ancestors 'none'; base-uri 'self'; form-action 'self'\r\n"
      "X-Frame-Options: DENY\r\n"
      "X-Content-Type-Options: nosniff\r\n"
      "Content-Location: https://127.0.0.1/files/vorn_setup_120.0.6099.71.exe\r\n"
      "Location: https://127.0.0.1/download/vorn_setup.exe?channel=stable&arch=x64\r\n"
      "Vorn-Version: 120.0.6099.71\r\n"
      "Vorn-Location: https://127.0.0.1/download/vorn_setup.exe\r\n");
  // The first and last cookies are identical, so the Set-Cookie search captures the same value
  // twice and the duplicate test has something to drop.
  const char* cookies[] = {
      "Set-Cookie: session=8f2a61c0d9e34b7a95c1; Path=/; HttpOnly; Secure; SameSite=Lax\r\n",
      "Set-Cookie: region=eu-west; Path=/; Max-Age=86400\r\n",
      "Set-Cookie: ab_test=variant_b; Path=/; Expires=Wed, 23 Dec 2026 13:45:30 GMT\r\n",
      "Set-Cookie: session=8f2a61c0d9e34b7a95c1; Path=/; HttpOnly; Secure; SameSite=Lax\r\n",
  };
  for (const char* cookie : cookies)
    block += Widen(cookie);
  // A trace line is 45 characters long. The loop stops once the block holds at least 4036, so it
  // ends at 4080 or less, and the closing blank line still keeps it under 4096.
  for (int i = 0; block.size() < 4096 - 60; ++i) {
    char line[96];
    // The values depend on `i` alone, so every run measures the same text. The first product wraps
    // modulo 2^32 and the masks keep the others to four hex digits: i = 1 gives
    // 3c6ef372-1eef-9919.
    std::snprintf(line, sizeof line, "X-Trace-%02d: %08x-%04x-%04x-a1b2c3d4e5f6\r\n", i,
                  0x9e3779b9u * (i + 1), (i * 7919) & 0xffff, (i * 104729) & 0xffff);
    block += Widen(line);
  }
  block += u"\r\n";
  return block;
}

// `chars` is an upper bound for any size that exceeds the fixed head. The 20 spare characters in
// the loop test leave room for the 16 of the closing tags.
std::u16string HtmlBody(std::size_t chars) {
  std::u16string body = Widen(
      "<!DOCTYPE html>\n<HTML>\n<head><meta charset=\"utf-8\">"
      "<title>Vorn Browser</title></head>\n<body>\n");
  const std::u16string paragraph = Widen(
      "<p class=\"note\">Lorem ipsum dolor sit amet, consectetur adipiscing elit, "
      "sed do eiusmod tempor 12345 incididunt ut labore.</p>\n");
  while (body.size() + paragraph.size() + 20 < chars)
    body += paragraph;
  body += Widen("</body>\n</html>\n");
  return body;
}

struct Pattern {
  const char16_t* mine;
  const wchar_t* ecma;  // the same search for std::wregex
};

// Braces on the left and parentheses on the right mark the same group 1. ECMAScript's dot stops at
// line terminators, hence `[\s\S]`. The Location pattern is not tied to a line start, so it also
// matches inside Content-Location and Vorn-Location.
const Pattern kPatterns[] = {
    {u"charset={[A-Za-z0-9\\-_]+}", L"charset=([A-Za-z0-9\\-_]+)"},
    {u"Content-Length: {[0-9]+}", L"Content-Length: ([0-9]+)"},
    {u"Location:\\b*{.+?}[\r\n]", L"Location:[ \\t]*([\\s\\S]+?)[\\r\\n]"},
    {u"Set-Cookie:\\b*{.+?}\\n", L"Set-Cookie:[ \\t]*([\\s\\S]+?)(?:\\r|\\r?\\n)"},
    {u"{<html>}", L"(<html>)"},
};

// Compiling the pattern is part of the measured work. FindAll leaves `out` empty when it returns
// false, so a failed call shows up as zero captures.
std::size_t RunFindAll(const Pattern& p, const std::u16string& text) {
  std::vector<std::u16string> out;
  vorn::FindAll(p.mine, vorn::RegexCase::kIgnored, 1, text, &out, vorn::RegexDuplicates::kDrop);
  return out.size();
}

bool SameIgnoringCase(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::towlower(a[i]) != std::towlower(b[i]))
      return false;
  }
  return true;
}

// Compiles inside the call as FindAll does, so both timings cover the same steps.
std::size_t RunWregex(const Pattern& p, const std::wstring& text) {
  const std::wregex re(p.ecma, std::regex::ECMAScript | std::regex::icase);
  std::vector<std::wstring> out;
  for (std::wsregex_iterator it(text.begin(), text.end(), re), end; it != end; ++it) {
    std::wstring capture = (*it)[1].str();
    bool seen = false;
    // Linear scan over the captures kept so far; once `seen` is true, the short circuit skips the
    // remaining string comparisons.
    for (const std::wstring& s : out)
      seen = seen || SameIgnoringCase(s, capture);
    if (!seen)
      out.push_back(std::move(capture));
  }
  return out.size();
}

// Runs `work` until at least `minSeconds` have passed; returns seconds per run.
template <typename Work>
double PerRun(double minSeconds, std::size_t* result, Work work) {
  int runs = 0;
  const Clock::time_point start = Clock::now();
  double elapsed = 0;
  do {
    *result = work();
    ++runs;
    // The time is read after each run, so `work` runs at least once and the division below never
    // sees zero runs. With a 0.2 s minimum and runs of 0.15 s, two runs give 0.3 / 2.
    elapsed = Seconds(start);
  } while (elapsed < minSeconds);
  return elapsed / runs;
}

void CompareOn(const char* title, const std::u16string& text, double minSeconds) {
  // Copies unit by unit, outside the timed calls, so the conversion does not count against
  // std::wregex.
  const std::wstring wide(text.begin(), text.end());
  std::printf("\n%s (%zu characters): time per FindAll call\n", title, text.size());
  std::printf("  %-30s %12s %12s %8s %s\n", "pattern", "FindAll", "std::wregex", "ratio",
              "captures (FindAll/wregex)");
  for (const Pattern& p : kPatterns) {
    std::size_t mine = 0, theirs = 0;
    const double a = PerRun(minSeconds, &mine, [&] { return RunFindAll(p, text); });
    const double b = PerRun(minSeconds, &theirs, [&] { return RunWregex(p, wide); });
    std::string name;
    // The Location pattern holds a real CR and LF; spelling them out keeps its table row on one
    // line. Narrowing the rest is lossless because the patterns are ASCII.
    for (const char16_t* c = p.mine; *c; ++c) {
      if (*c == u'\r')
        name += "\\r";
      else if (*c == u'\n')
        name += "\\n";
      else
        name += static_cast<char>(*c);
    }
    // The ratio is wregex time over FindAll time, so values above 1 mean FindAll was faster.
    std::printf("  %-30s %9.2f us %9.2f us %7.1fx %zu/%zu\n", name.c_str(), a * 1e6, b * 1e6, b / a,
                mine, theirs);
  }
}

void Growth(bool quick) {
  std::printf("\nBody of repeated \"<html>\": FindAll time by size\n");
  std::printf("  %-10s %-12s %10s %10s %s\n", "size", "pattern", "seconds", "MB/s", "captures");
  const std::size_t mb = 1u << 20;
  const std::size_t sizes[] = {1 * mb, 10 * mb, 100 * mb};
  const std::u16string tag = u"<html>";
  for (std::size_t size : sizes) {
    // Sizes ascend, so the first one too large ends the series.
    if (quick && size > 10 * mb)
      break;
    std::u16string body;
    body.reserve(size + tag.size());
    while (body.size() < size)
      body += tag;
    // Cuts the last tag where needed: 1 MB is 1048576 characters, which is 174762 whole tags plus
    // "<htm".
    body.resize(size);
    // The first pattern matches at each whole tag, yet duplicates reduce that to one capture. The
    // second never matches, but shares its first character with every tag, so each tag still costs
    // an attempt.
    for (const char16_t* pattern : {u"{<html>}", u"{</html>}"}) {
      std::vector<std::u16string> out;
      const Clock::time_point start = Clock::now();
      vorn::FindAll(pattern, vorn::RegexCase::kIgnored, 1, body, &out,
                    vorn::RegexDuplicates::kDrop);
      const double s = Seconds(start);
      // "MB" counts 2^20 characters here, not bytes. Index 2 of the pattern, after `{<`, tells the
      // closing tag from the opening one.
      std::printf("  %4zu MB    %-12s %10.3f %10.1f %zu\n", size / mb,
                  pattern[2] == u'/' ? "{</html>}" : "{<html>}", s, size / mb / s, out.size());
    }
  }
}

// Many distinct captures: duplicates are looked up, not compared with every
// capture so far.
void DistinctCaptures() {
  std::printf("\nBody of distinct tags \"<t1>\", \"<t2>\", ...: FindAll(\"{<t\\z>}\")\n");
  std::printf("  %-10s %10s %10s %s\n", "size", "seconds", "MB/s", "captures");
  for (std::size_t size : {std::size_t{1} << 20, std::size_t{8} << 20}) {
    std::u16string body;
    body.reserve(size + 16);
    // The rising number makes every tag different, so each capture is new and the set of
    // remembered keys grows with the body.
    for (unsigned i = 1; body.size() < size; ++i) {
      char tag[24];
      std::snprintf(tag, sizeof tag, "<t%u> ", i);
      body += Widen(tag);
    }
    std::vector<std::u16string> out;
    const Clock::time_point start = Clock::now();
    vorn::FindAll(u"{<t\\z>}", vorn::RegexCase::kIgnored, 1, body, &out,
                  vorn::RegexDuplicates::kDrop);
    const double s = Seconds(start);
    std::printf("  %4zu MB    %10.3f %10.1f %zu\n", size >> 20, s, (size >> 20) / s, out.size());
  }
}

}  // namespace

int main(int argc, char** argv) {
  // `--quick` is recognised as the first argument only, and shortens just the growth series.
  const bool quick = argc > 1 && std::strcmp(argv[1], "--quick") == 0;
  const std::u16string headers = HeaderBlock();
  CompareOn("Header block", headers, 0.2);
  CompareOn("HTML body", HtmlBody(1u << 20), 0.5);
  Growth(quick);
  DistinctCaptures();
  return 0;
}
