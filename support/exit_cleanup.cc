#include "support/exit_cleanup.h"
