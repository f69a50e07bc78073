#include "support/launch_line.h"
