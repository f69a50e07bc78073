#include "chrome/installer/setup/auto_update/message_catalogue.h"
