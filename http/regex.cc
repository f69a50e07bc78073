#include "http/regex.h"
