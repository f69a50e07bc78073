// The basic URL parser of the WHATWG URL Standard: absolute URLs and URLs
// relative to a base, with the standard's canonical serialisation.
#ifndef SUPPORT_URL_PARSER_H_
#define SUPPORT_URL_PARSER_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vorn {

// One parsed URL. Every text is canonical and ASCII: whatever the standard
// percent-encodes is percent-encoded, hosts are serialised (IPv4 dotted,
// IPv6 bracketed and compressed, domains lower-case and in ASCII form).
struct Url {
  std::string scheme;
  std::string username;
  std::string password;
  std::optional<std::string> host;  // "" is the empty host, absent is none.
  std::optional<uint16_t> port;     // Absent also when it is the default.
  bool opaquePath = false;          // Then `path` holds exactly one text.
  std::vector<std::string> path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;

  // The path serialised: the opaque text, or "/" before each segment.
  std::string Pathname() const;
  // The whole URL serialised, fragment included.
  std::string Href() const;
};

// Parses `input` (code points, as CodePointsFromUtf8 or CodePointsFromUtf16
// of support/text.h decode a caller's text) against `base`, which may be
// null. Absent when the standard's parser returns failure.
std::optional<Url> ParseUrl(std::u32string_view input, const Url* base = nullptr);

}  // namespace vorn

#endif  // SUPPORT_URL_PARSER_H_
