// The name every diagnostic of the client begins with.
#pragma once

// Basename of argv[0]; set first thing by framebus_client_main.
extern const char *program_name;
