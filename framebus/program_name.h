// The name every diagnostic of the client begins with.
#pragma once

// Basename of argv[0]; set first thing by framebus_client_main.
extern const char *program_name;

// Sets program_name to the POSIX basename of argv[0], when there is one.
void set_program_name(int argc, char **argv);
