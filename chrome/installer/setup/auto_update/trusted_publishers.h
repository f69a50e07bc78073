// The publishers whose packages the updater runs, from the build setting
// VORN_TRUSTED_PUBLISHERS: the subject common names of their signing
// certificates.
#ifndef CHROME_INSTALLER_SETUP_AUTO_UPDATE_TRUSTED_PUBLISHERS_H_
#define CHROME_INSTALLER_SETUP_AUTO_UPDATE_TRUSTED_PUBLISHERS_H_

#include <cstddef>
#include <string_view>

namespace vorn {

// The configured names, in the order the build setting lists them (at least
// one; the build refuses an empty list).
extern const std::u16string_view trustedPublishers[];
extern const size_t trustedPublisherCount;

// True when `commonName` is one of the configured names, compared exactly:
// code units, case and blanks all count.
bool IsTrustedPublisher(std::u16string_view commonName);

}  // namespace vorn

#endif  // CHROME_INSTALLER_SETUP_AUTO_UPDATE_TRUSTED_PUBLISHERS_H_
