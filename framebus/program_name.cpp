#include "program_name.h"

#include <libgen.h>

// Used until argv[0] is known, and when a caller passes no argv[0] at all.
const char *program_name = "framebus-client";

void set_program_name(int argc, char **argv)
{
    if (argc > 0 && argv[0] != nullptr)
        program_name = basename(argv[0]);
}
