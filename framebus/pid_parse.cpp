/*
 * Reads base-10 PIDs as the header describes, with its own character tests, so neither the locale
 * nor the host's unsigned long width matters.
 */
#include "pid_parse.h"

namespace {

// The client never sets a locale, so white space is that of the "C" locale.
bool is_c_space(char c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

bool is_digit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

bool parse_device_pid(const char *text, uint32_t *pid)
{
    const char *p = text;
    while (is_c_space(*p))
        ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') {
        negative = *p == '-';
        ++p;
    }
    if (!is_digit(*p))
        return false;

    uint64_t magnitude = 0;
    bool out_of_range = false;
    for (; is_digit(*p); ++p) {
        // Digits past 4294967295 are still consumed, so trailing junk is refused, but the value
        // stops growing.
        if (out_of_range)
            continue;
        magnitude = magnitude * 10 + static_cast<uint64_t>(*p - '0');
        out_of_range = magnitude > UINT32_MAX;
    }
    if (*p != '\0')
        return false;

    if (out_of_range)
        *pid = UINT32_MAX;
    else
        *pid = negative ? 0u - static_cast<uint32_t>(magnitude) : static_cast<uint32_t>(magnitude);
    return true;
}
