#include "program_name.h"

// Used until argv[0] is known, and when a caller passes no argv[0] at all.
const char *program_name = "framebus-client";
