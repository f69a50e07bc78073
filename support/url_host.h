// Host parsing for the URL parser: IPv6 literals, opaque hosts of
// non-special URLs, domains with their IPv4 number forms.
#ifndef SUPPORT_URL_HOST_H_
#define SUPPORT_URL_HOST_H_

#include <optional>
#include <string>
#include <string_view>

namespace vorn {

// Parses the host text between authority and port (code points as written,
// percent-escapes not yet decoded) and returns the serialised host, or
// nothing on failure. `isOpaque` is set for non-special schemes.
//
// Domains are converted to their ASCII form with a partial IDNA mapping:
// ASCII and Latin-1 letters are lowered, full-width ASCII forms and the
// ideographic full stops are mapped, the default-ignorable joiners and
// selectors are dropped, space forms are mapped to a space (and so refused),
// and labels that stay non-ASCII are Punycode-encoded. Full Unicode case
// folding, normalisation and the bidirectional and joiner rules are beyond
// this parser: hosts that need them come out differently than in a full
// implementation. The updater's own service uses ASCII hosts.
std::optional<std::string> ParseUrlHost(std::u32string_view input, bool isOpaque);

// RFC 3492 Punycode of one label, without the "xn--" prefix. Absent on
// overflow or malformed input.
std::optional<std::string> PunycodeEncode(std::u32string_view label);
std::optional<std::u32string> PunycodeDecode(std::string_view label);

}  // namespace vorn

#endif  // SUPPORT_URL_HOST_H_
