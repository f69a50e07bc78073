/*
 * Walks the bypass list entry by entry and stops at the first one that covers the host. An entry
 * is either the word for dotless names, which looks only at the host, or a pattern that is first
 * cut down to its host part and then matched as a glob.
 */
#include "http/proxy_bypass.h"

#include "support/text.h"

namespace vorn {
namespace {

char16_t LowerAscii(char16_t c) {
  return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

// `pattern` with '*' for any run of characters matches all of `text`.
bool GlobMatches(std::u16string_view pattern, std::u16string_view text) {
  size_t p = 0, t = 0;
  size_t starAt = std::u16string_view::npos, resumeAt = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == u'*') {
      starAt = p++;
      resumeAt = t;
    } else if (p < pattern.size() && LowerAscii(pattern[p]) == LowerAscii(text[t])) {
      ++p;
      ++t;
    } else if (starAt != std::u16string_view::npos) {
      // On a mismatch the latest star takes one more character and matching resumes behind it. For
      // "a*c" on "a.b.c" the star grows to ".b." before the c fits.
      p = starAt + 1;
      t = ++resumeAt;
    } else {
      return false;
    }
  }
  // Stars left over may stand for nothing, so "a*" matches "a".
  while (p < pattern.size() && pattern[p] == u'*')
    ++p;
  return p == pattern.size();
}

// The host part of a bypass entry: without a scheme before it or a port
// after it (an IPv6 literal keeps its brackets and colons).
std::u16string_view EntryHost(std::u16string_view entry) {
  const size_t scheme = entry.find(u"://");
  if (scheme != std::u16string_view::npos)
    entry.remove_prefix(scheme + 3);
  const size_t close = entry.rfind(u']');
  const size_t colon = entry.rfind(u':');
  // Without brackets only a lone colon starts a port, so "::1" stays whole; with them the colon
  // must follow the bracket, so "[::1]:443" becomes "[::1]".
  if (colon != std::u16string_view::npos &&
      (close == std::u16string_view::npos ? entry.find(u':') == colon : colon > close)) {
    entry = entry.substr(0, colon);
  }
  return entry;
}

bool IsSeparator(char16_t c) {
  return c == u';' || c == u',' || c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

}  // namespace

bool IsProxyBypassed(std::u16string_view host, std::u16string_view bypass) {
  size_t pos = 0;
  while (pos < bypass.size()) {
    if (IsSeparator(bypass[pos])) {
      ++pos;
      continue;
    }
    size_t end = pos;
    while (end < bypass.size() && !IsSeparator(bypass[end]))
      ++end;
    const std::u16string_view entry = bypass.substr(pos, end - pos);
    pos = end;
    if (CompareIgnoringAsciiCase(entry, u"<local>") == 0) {
      if (host.find(u'.') == std::u16string_view::npos)
        return true;
      continue;
    }
    if (GlobMatches(EntryHost(entry), host))
      return true;
  }
  return false;
}

}  // namespace vorn
