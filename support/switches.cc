#include "support/switches.h"
