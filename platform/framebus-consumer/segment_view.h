// What the reader of "/framebus" finds there: the current slot's timestamp,
// count and PIDs, read from the device's layout at its fixed offsets.
#pragma once

#include <cstdio>

// Prints one line about the segment's current slot (or why there is none).
void print_current_slot(std::FILE *out);
