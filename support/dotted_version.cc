#include "support/dotted_version.h"
