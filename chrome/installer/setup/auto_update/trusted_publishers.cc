#include "chrome/installer/setup/auto_update/trusted_publishers.h"

#include <algorithm>
#include <iterator>

#include "chrome/installer/setup/auto_update/trusted_publishers_config.h"

namespace vorn {

const std::u16string_view trustedPublishers[] = {VORN_TRUSTED_PUBLISHERS};
const size_t trustedPublisherCount = std::size(trustedPublishers);

bool IsTrustedPublisher(std::u16string_view commonName) {
  return std::find(trustedPublishers, trustedPublishers + trustedPublisherCount, commonName) !=
         trustedPublishers + trustedPublisherCount;
}

}  // namespace vorn
