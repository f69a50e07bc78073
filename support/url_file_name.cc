#include "support/url_file_name.h"
