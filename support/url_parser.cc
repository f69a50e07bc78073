/*
 * Parses a URL, alone or against a base, and writes a parsed one back as text. ParseUrl strips the
 * input, then Parser walks it: Run hands the current code point to the handler for state_, which
 * fills url_, collects text in buffer_ or segment_, and may choose the next state. Handlers also
 * move pointer_, stepping back when the next state must see the same code point. States share
 * buffer_, so one that has used it up clears it before moving on. Host text goes through
 * ParseUrlHost.
 */
#include "support/url_parser.h"

#include "support/text.h"
#include "support/url_host.h"

namespace vorn {
namespace {

// Lets the current handler run once more at the end of the input, to store what it has collected.
constexpr char32_t kEnd = 0xFFFFFFFF;

enum class State {
  kSchemeStart,
  kScheme,
  kNoScheme,
  kSpecialRelativeOrAuthority,
  kPathOrAuthority,
  kRelative,
  kRelativeSlash,
  kSpecialAuthoritySlashes,
  kSpecialAuthorityIgnoreSlashes,
  kAuthority,
  kHost,
  kPort,
  kFile,
  kFileSlash,
  kFileHost,
  kPathStart,
  kPath,
  kOpaquePath,
  kQuery,
  kFragment,
};

// Which code points a component percent-encodes, besides C0 controls and
// everything above '~'.
enum class EncodeSet { kC0Control, kFragment, kQuery, kSpecialQuery, kPath, kUserinfo };

// '%' is in none of the sets, so escapes already in the input pass through and aren't encoded
// twice.
bool InEncodeSet(char32_t c, EncodeSet set) {
  if (c < 0x20 || c > 0x7E)
    return true;
  auto any = [c](const char* chars) {
    for (; *chars; ++chars) {
      if (c == static_cast<char32_t>(*chars))
        return true;
    }
    return false;
  };
  switch (set) {
    case EncodeSet::kC0Control:
      return false;
    case EncodeSet::kFragment:
      return any(" \"<>`");
    case EncodeSet::kQuery:
      return any(" \"#<>");
    case EncodeSet::kSpecialQuery:
      return any(" \"#<>'");
    case EncodeSet::kPath:
      return any(" \"#<>?`{}");
    case EncodeSet::kUserinfo:
      return any(" \"#<>?`{}/:;=@[\\]^|");
  }
  return false;
}

void PercentEncode(char32_t c, EncodeSet set, std::string* out) {
  if (!InEncodeSet(c, set)) {
    *out += static_cast<char>(c);
    return;
  }
  static const char kHex[] = "0123456789ABCDEF";
  std::string bytes;
  AppendUtf8(c, &bytes);
  for (unsigned char b : bytes) {
    *out += '%';
    *out += kHex[b >> 4];
    *out += kHex[b & 0xF];
  }
}

bool IsAsciiAlpha(char32_t c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsAsciiDigit(char32_t c) {
  return c >= '0' && c <= '9';
}

char32_t LowerAscii(char32_t c) {
  return (c >= 'A' && c <= 'Z') ? c + 0x20 : c;
}

std::optional<uint16_t> DefaultPort(const std::string& scheme) {
  if (scheme == "http" || scheme == "ws")
    return 80;
  if (scheme == "https" || scheme == "wss")
    return 443;
  if (scheme == "ftp")
    return 21;
  return std::nullopt;
}

// "file" is special but has no default port, so it is named separately.
bool IsSpecialScheme(const std::string& scheme) {
  return scheme == "file" || DefaultPort(scheme).has_value();
}

// Segments already stored are tested with `normalizedOnly`, because Path rewrites a leading "C|"
// to "C:" before storing it.
bool IsWindowsDriveLetter(std::string_view s, bool normalizedOnly) {
  return s.size() == 2 && IsAsciiAlpha(static_cast<unsigned char>(s[0])) &&
         (s[1] == ':' || (!normalizedOnly && s[1] == '|'));
}

bool EqualsIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(static_cast<unsigned char>(a[i])) !=
        LowerAscii(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Escapes written in the input are still intact in a segment, so "%2E" has to count as a dot too.
bool IsSingleDotSegment(std::string_view s) {
  return s == "." || EqualsIgnoringAsciiCase(s, "%2e");
}

bool IsDoubleDotSegment(std::string_view s) {
  return s == ".." || EqualsIgnoringAsciiCase(s, ".%2e") || EqualsIgnoringAsciiCase(s, "%2e.") ||
         EqualsIgnoringAsciiCase(s, "%2e%2e");
}

// The state machine over the preprocessed input. Each state handler sees the
// code point at `pointer_` (kEnd past the end) and returns false on failure.
class Parser {
 public:
  Parser(std::u32string_view input, const Url* base) : in_(input), base_(base) {}

  std::optional<Url> Run() {
    // The increment follows each step, so a handler steps back by one to show its successor the
    // same code point. The end test comes after the step: by then kEnd has been handled, and a
    // handler that stepped back from it keeps the loop going.
    for (;; ++pointer_) {
      if (!Step(At(pointer_)))
        return std::nullopt;
      if (pointer_ >= static_cast<ptrdiff_t>(in_.size()))
        return std::move(url_);
    }
  }

 private:
  char32_t At(ptrdiff_t i) const {
    return i >= 0 && i < static_cast<ptrdiff_t>(in_.size()) ? in_[i] : kEnd;
  }
  bool Special() const { return IsSpecialScheme(url_.scheme); }
  // Depends on url_.scheme, so a backslash counts as a slash only once a special scheme has been
  // stored.
  bool IsSlash(char32_t c) const { return c == '/' || (Special() && c == '\\'); }
  bool RemainingStartsWith(char32_t c) const { return At(pointer_ + 1) == c; }

  // The code points from `pointer_` on begin with a drive letter that is a
  // whole segment.
  bool StartsWithWindowsDriveLetter() const {
    // "C:x" fails on its third code point and is treated as an ordinary segment.
    char32_t a = At(pointer_), b = At(pointer_ + 1), c = At(pointer_ + 2);
    return IsAsciiAlpha(a) && (b == ':' || b == '|') &&
           (c == kEnd || c == '/' || c == '\\' || c == '?' || c == '#');
  }

  void ShortenPath() {
    // Keeps ".." from climbing above the drive: a file path of just "C:" stays as it is.
    if (url_.scheme == "file" && url_.path.size() == 1 && IsWindowsDriveLetter(url_.path[0], true))
      return;
    if (!url_.path.empty())
      url_.path.pop_back();
  }

  // '?' and '#' begin the query and the fragment; true when `c` did.
  bool StartQueryOrFragment(char32_t c) {
    if (c == '?') {
      // An empty but present string records that the mark was there, so "a?" and "a" stay distinct
      // and Href writes the '?' back.
      url_.query = std::string();
      state_ = State::kQuery;
      return true;
    }
    if (c == '#') {
      url_.fragment = std::string();
      state_ = State::kFragment;
      return true;
    }
    return false;
  }

  void CopyAuthorityFromBase() {
    url_.username = base_->username;
    url_.password = base_->password;
    url_.host = base_->host;
    url_.port = base_->port;
  }

  bool Step(char32_t c) {
    switch (state_) {
      case State::kSchemeStart:
        return SchemeStart(c);
      case State::kScheme:
        return Scheme(c);
      case State::kNoScheme:
        return NoScheme(c);
      case State::kSpecialRelativeOrAuthority:
        return SpecialRelativeOrAuthority(c);
      case State::kPathOrAuthority:
        return PathOrAuthority(c);
      case State::kRelative:
        return Relative(c);
      case State::kRelativeSlash:
        return RelativeSlash(c);
      case State::kSpecialAuthoritySlashes:
        return SpecialAuthoritySlashes(c);
      case State::kSpecialAuthorityIgnoreSlashes:
        return SpecialAuthorityIgnoreSlashes(c);
      case State::kAuthority:
        return Authority(c);
      case State::kHost:
        return Host(c);
      case State::kPort:
        return Port(c);
      case State::kFile:
        return File(c);
      case State::kFileSlash:
        return FileSlash(c);
      case State::kFileHost:
        return FileHost(c);
      case State::kPathStart:
        return PathStart(c);
      case State::kPath:
        return Path(c);
      case State::kOpaquePath:
        return OpaquePath(c);
      case State::kQuery:
        return Query(c);
      case State::kFragment:
        return Fragment(c);
    }
    return false;
  }

  bool SchemeStart(char32_t c) {
    if (IsAsciiAlpha(c)) {
      buffer_ += LowerAscii(c);
      state_ = State::kScheme;
    } else {
      state_ = State::kNoScheme;
      --pointer_;
    }
    return true;
  }

  bool Scheme(char32_t c) {
    if (IsAsciiAlpha(c) || IsAsciiDigit(c) || c == '+' || c == '-' || c == '.') {
      buffer_ += LowerAscii(c);
      return true;
    }
    if (c != ':') {
      // Not a scheme after all: start over without one.
      buffer_.clear();
      state_ = State::kNoScheme;
      // The loop's increment brings this to 0, the first code point.
      pointer_ = -1;
      return true;
    }
    url_.scheme.assign(buffer_.begin(), buffer_.end());
    buffer_.clear();
    // "file" is itself special and has states of its own, so it is tested first. A special scheme
    // equal to the base's may still begin a relative reference, as in "http:page".
    if (url_.scheme == "file") {
      state_ = State::kFile;
    } else if (Special() && base_ && base_->scheme == url_.scheme) {
      state_ = State::kSpecialRelativeOrAuthority;
    } else if (Special()) {
      state_ = State::kSpecialAuthoritySlashes;
    } else if (RemainingStartsWith('/')) {
      state_ = State::kPathOrAuthority;
      // Skips the slash just checked, so PathOrAuthority looks at the one that would complete
      // "//".
      ++pointer_;
    } else {
      url_.opaquePath = true;
      // An opaque path lives in this single entry; OpaquePath appends to path[0] and relies on it
      // being there.
      url_.path.assign(1, std::string());
      state_ = State::kOpaquePath;
    }
    return true;
  }

  bool NoScheme(char32_t c) {
    // Without a base there is nothing to resolve against, and an opaque base path has no segments
    // to build on; a fragment alone can still be attached to it.
    if (!base_ || (base_->opaquePath && c != '#'))
      return false;
    if (base_->opaquePath) {
      url_.scheme = base_->scheme;
      url_.opaquePath = true;
      url_.path = base_->path;
      url_.query = base_->query;
      url_.fragment = std::string();
      state_ = State::kFragment;
      return true;
    }
    state_ = base_->scheme == "file" ? State::kFile : State::kRelative;
    --pointer_;
    return true;
  }

  bool SpecialRelativeOrAuthority(char32_t c) {
    if (c == '/' && RemainingStartsWith('/')) {
      state_ = State::kSpecialAuthorityIgnoreSlashes;
      ++pointer_;
    } else {
      state_ = State::kRelative;
      --pointer_;
    }
    return true;
  }

  bool PathOrAuthority(char32_t c) {
    if (c == '/') {
      state_ = State::kAuthority;
    } else {
      state_ = State::kPath;
      --pointer_;
    }
    return true;
  }

  // Reached only when base_ is set: NoScheme and Scheme both check it first, so it is read here
  // without a test.
  bool Relative(char32_t c) {
    // Must precede the IsSlash call, which looks at the scheme to judge a backslash.
    url_.scheme = base_->scheme;
    if (IsSlash(c)) {
      state_ = State::kRelativeSlash;
      return true;
    }
    CopyAuthorityFromBase();
    url_.path = base_->path;
    url_.query = base_->query;
    // The base's query survives an empty reference or a bare fragment. '?' replaces it, and a new
    // path drops it along with the base's last segment: "c" against /a/b gives /a/c.
    if (!StartQueryOrFragment(c) && c != kEnd) {
      url_.query.reset();
      ShortenPath();
      state_ = State::kPath;
      --pointer_;
    }
    return true;
  }

  // One slash has been consumed. A second means the reference names its own authority; otherwise
  // the authority comes from the base and the path starts afresh.
  bool RelativeSlash(char32_t c) {
    if (Special() && IsSlash(c)) {
      state_ = State::kSpecialAuthorityIgnoreSlashes;
    } else if (c == '/') {
      state_ = State::kAuthority;
    } else {
      CopyAuthorityFromBase();
      state_ = State::kPath;
      --pointer_;
    }
    return true;
  }

  // Two slashes are skipped at once, but one or none is accepted too: the next state discards
  // leading slashes and backslashes, however many there are.
  bool SpecialAuthoritySlashes(char32_t c) {
    state_ = State::kSpecialAuthorityIgnoreSlashes;
    if (c == '/' && RemainingStartsWith('/'))
      ++pointer_;
    else
      --pointer_;
    return true;
  }

  bool SpecialAuthorityIgnoreSlashes(char32_t c) {
    if (c != '/' && c != '\\') {
      state_ = State::kAuthority;
      --pointer_;
    }
    return true;
  }

  // Text is collected until an '@' shows it to be credentials or a delimiter shows it to be the
  // host and port.
  bool Authority(char32_t c) {
    if (c == '@') {
      // The earlier '@' turns out to be part of the credentials, so it is put back escaped:
      // "a@b@h" gives the username "a%40b".
      if (atSignSeen_)
        buffer_.insert(0, U"%40");
      atSignSeen_ = true;
      for (char32_t b : buffer_) {
        // The first colon ends the username. The flag outlasts this buffer, so later colons are
        // encoded as %3A in the password.
        if (b == ':' && !passwordTokenSeen_) {
          passwordTokenSeen_ = true;
          continue;
        }
        PercentEncode(b, EncodeSet::kUserinfo,
                      passwordTokenSeen_ ? &url_.password : &url_.username);
      }
      buffer_.clear();
    } else if (c == kEnd || IsSlash(c) || c == '?' || c == '#') {
      // An '@' with nothing between it and the delimiter leaves no host.
      if (atSignSeen_ && buffer_.empty())
        return false;
      // Goes back to let Host read the collected text again. With "h:80" in the buffer and the
      // delimiter at index 11, pointer_ becomes 6 and the loop's increment moves it to 7, where
      // the 'h' is.
      pointer_ -= static_cast<ptrdiff_t>(buffer_.size()) + 1;
      buffer_.clear();
      state_ = State::kHost;
    } else {
      buffer_ += c;
    }
    return true;
  }

  bool Host(char32_t c) {
    // Inside brackets the colons belong to an IPv6 address and don't begin the port.
    if (c == ':' && !insideBrackets_) {
      if (buffer_.empty())
        return false;
      if (!SetHostFromBuffer())
        return false;
      state_ = State::kPort;
    } else if (c == kEnd || IsSlash(c) || c == '?' || c == '#') {
      --pointer_;
      if (Special() && buffer_.empty())
        return false;
      if (!SetHostFromBuffer())
        return false;
      state_ = State::kPathStart;
    } else {
      if (c == '[')
        insideBrackets_ = true;
      if (c == ']')
        insideBrackets_ = false;
      buffer_ += c;
    }
    return true;
  }

  // The scheme decides how the host is read, so it must be stored by now. On success buffer_ is
  // left empty for Port and the path states.
  bool SetHostFromBuffer() {
    std::optional<std::string> host = ParseUrlHost(buffer_, !Special());
    if (!host)
      return false;
    url_.host = std::move(host);
    buffer_.clear();
    return true;
  }

  bool Port(char32_t c) {
    if (IsAsciiDigit(c)) {
      buffer_ += c;
      return true;
    }
    if (c != kEnd && !IsSlash(c) && c != '?' && c != '#')
      return false;
    // A colon with no digits after it is accepted and leaves the port absent.
    if (!buffer_.empty()) {
      uint32_t port = 0;
      for (char32_t d : buffer_) {
        port = port * 10 + (d - '0');
        // Testing on each digit bounds the value at 65535 * 10 + 9, so a long run of digits can't
        // overflow.
        if (port > 65535)
          return false;
      }
      // The scheme's own default is dropped, so https with 443 prints without a port. For a scheme
      // with no default the empty optional equals no number, and the port is kept.
      if (DefaultPort(url_.scheme) == port)
        url_.port.reset();
      else
        url_.port = static_cast<uint16_t>(port);
      buffer_.clear();
    }
    state_ = State::kPathStart;
    --pointer_;
    return true;
  }

  bool File(char32_t c) {
    url_.scheme = "file";
    // Present but empty, so Href still writes "//" for a file URL without a host.
    url_.host = std::string();
    if (c == '/' || c == '\\') {
      state_ = State::kFileSlash;
      return true;
    }
    if (!base_ || base_->scheme != "file") {
      state_ = State::kPath;
      --pointer_;
      return true;
    }
    url_.host = base_->host;
    url_.path = base_->path;
    url_.query = base_->query;
    if (!StartQueryOrFragment(c) && c != kEnd) {
      url_.query.reset();
      // A reference that brings its own drive letter replaces the base path entirely; another one
      // just drops the last segment.
      if (!StartsWithWindowsDriveLetter())
        ShortenPath();
      else
        url_.path.clear();
      state_ = State::kPath;
      --pointer_;
    }
    return true;
  }

  bool FileSlash(char32_t c) {
    if (c == '/' || c == '\\') {
      state_ = State::kFileHost;
      return true;
    }
    if (base_ && base_->scheme == "file") {
      url_.host = base_->host;
      // An absolute path without a drive stays on the base's drive: "/x" against /C:/a/b gives
      // /C:/x.
      if (!StartsWithWindowsDriveLetter() && !base_->path.empty() &&
          IsWindowsDriveLetter(base_->path[0], true))
        url_.path.push_back(base_->path[0]);
    }
    state_ = State::kPath;
    --pointer_;
    return true;
  }

  bool FileHost(char32_t c) {
    if (c != kEnd && c != '/' && c != '\\' && c != '?' && c != '#') {
      buffer_ += c;
      return true;
    }
    // Both ways on from here need the delimiter again, so the step back comes before they part.
    --pointer_;
    if (buffer_.size() == 2 && IsAsciiAlpha(buffer_[0]) &&
        (buffer_[1] == ':' || buffer_[1] == '|')) {
      // A drive letter, not a host: the path state takes the buffer over.
      segment_.assign(buffer_.begin(), buffer_.end());
      buffer_.clear();
      state_ = State::kPath;
      return true;
    }
    if (buffer_.empty()) {
      url_.host = std::string();
    } else {
      if (!SetHostFromBuffer())
        return false;
      // Reduced to the empty host, so both spellings of a local file give the same URL.
      if (url_.host == "localhost")
        url_.host = std::string();
    }
    state_ = State::kPathStart;
    return true;
  }

  bool PathStart(char32_t c) {
    // A special URL goes to the path state even at the end of the input, which stores one empty
    // segment and so prints "/". With other schemes the path may stay empty.
    if (Special()) {
      state_ = State::kPath;
      if (c != '/' && c != '\\')
        --pointer_;
    } else if (!StartQueryOrFragment(c) && c != kEnd) {
      state_ = State::kPath;
      if (c != '/')
        --pointer_;
    }
    return true;
  }

  bool Path(char32_t c) {
    if (c != kEnd && !IsSlash(c) && c != '?' && c != '#') {
      PercentEncode(c, EncodeSet::kPath, &segment_);
      return true;
    }
    bool slash = IsSlash(c);
    // The ".." itself isn't stored. When it is the last segment an empty one follows, so the path
    // ends in a slash: "/a/b/.." becomes "/a/".
    if (IsDoubleDotSegment(segment_)) {
      ShortenPath();
      if (!slash)
        url_.path.emplace_back();
    } else if (IsSingleDotSegment(segment_)) {
      if (!slash)
        url_.path.emplace_back();
    } else {
      // The looser test admits "C|" here, and the bar becomes a colon so that later checks on
      // stored segments can insist on "C:". Elsewhere in the path such a segment is left alone.
      if (url_.scheme == "file" && url_.path.empty() && IsWindowsDriveLetter(segment_, false))
        segment_[1] = ':';
      url_.path.push_back(segment_);
    }
    segment_.clear();
    // Does nothing for a slash, so the state stays kPath and the next segment begins.
    StartQueryOrFragment(c);
    return true;
  }

  bool OpaquePath(char32_t c) {
    if (!StartQueryOrFragment(c) && c != kEnd) {
      // Encodes just controls and code points above '~', so a space stays as it is.
      PercentEncode(c, EncodeSet::kC0Control, &url_.path[0]);
    }
    return true;
  }

  bool Query(char32_t c) {
    if (c != kEnd && c != '#') {
      buffer_ += c;
      return true;
    }
    // The query string was created by StartQueryOrFragment on the way into this state, which makes
    // the dereference below valid.
    EncodeSet set = Special() ? EncodeSet::kSpecialQuery : EncodeSet::kQuery;
    for (char32_t b : buffer_)
      PercentEncode(b, set, &*url_.query);
    buffer_.clear();
    if (c == '#') {
      url_.fragment = std::string();
      state_ = State::kFragment;
    }
    return true;
  }

  bool Fragment(char32_t c) {
    // No delimiter ends a fragment, so a further '#' is kept as text.
    if (c != kEnd)
      PercentEncode(c, EncodeSet::kFragment, &*url_.fragment);
    return true;
  }

  // A view of the text held by ParseUrl, which must outlive the parser.
  std::u32string_view in_;
  // Null when there is no base; read but not owned.
  const Url* base_;
  Url url_;
  State state_ = State::kSchemeStart;
  // Signed, because Scheme sets it to -1 to start over.
  ptrdiff_t pointer_ = 0;
  std::u32string buffer_;  // Code points as written, for scheme to port.
  std::string segment_;    // The path segment, already percent-encoded.
  bool atSignSeen_ = false;
  bool insideBrackets_ = false;
  bool passwordTokenSeen_ = false;
};

// Leading and trailing C0 controls and spaces go, and so does every tab and
// newline inside.
std::u32string Preprocess(std::u32string_view input) {
  size_t begin = 0, end = input.size();
  // Bounded by `end`, so input made up of nothing but spaces comes out empty.
  while (begin < end && input[begin] <= 0x20)
    ++begin;
  while (end > begin && input[end - 1] <= 0x20)
    --end;
  std::u32string out;
  out.reserve(end - begin);
  // Removing these up front lets a scheme or host broken across lines read as one piece.
  for (size_t i = begin; i < end; ++i) {
    if (input[i] != 0x09 && input[i] != 0x0A && input[i] != 0x0D)
      out += input[i];
  }
  return out;
}

}  // namespace

std::string Url::Pathname() const {
  if (opaquePath)
    return path.empty() ? std::string() : path[0];
  std::string out;
  // Each segment brings its own leading slash, so a single empty segment prints as "/" and no
  // segments as nothing.
  for (const std::string& segment : path)
    out += "/" + segment;
  return out;
}

std::string Url::Href() const {
  std::string out = scheme + ":";
  if (host) {
    out += "//";
    // A password without a username still needs the '@' and prints as ":pw@".
    if (!username.empty() || !password.empty()) {
      out += username;
      if (!password.empty())
        out += ":" + password;
      out += "@";
    }
    out += *host;
    if (port)
      out += ":" + std::to_string(*port);
  } else if (!opaquePath && path.size() > 1 && path[0].empty()) {
    // Keeps "//" at the start of a host-less path from reading as a host.
    out += "/.";
  }
  out += Pathname();
  if (query)
    out += "?" + *query;
  if (fragment)
    out += "#" + *fragment;
  return out;
}

std::optional<Url> ParseUrl(std::u32string_view input, const Url* base) {
  // Kept in a local because Parser holds just a view of it while Run works.
  std::u32string text = Preprocess(input);
  return Parser(text, base).Run();
}

}  // namespace vorn
