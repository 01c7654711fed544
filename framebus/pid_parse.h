// Reading a PID argument exactly as the device does: strtoul in base 10 with
// its 32-bit unsigned long, whatever the width of unsigned long here.
#pragma once

#include <cstdint>

// Answers false when no digit was converted or anything follows the number.
// Otherwise stores what the device's strtoul gives: leading white space and
// one sign accepted, a negative number wrapped modulo 2^32, and a magnitude
// above 4294967295 (either sign) giving 4294967295.
bool parse_device_pid(const char *text, uint32_t *pid);
