// An independent account of what the device's strtoul(text, &end, 10) makes of
// a PID argument, its unsigned long being 32 bits wide: the C library's own
// 64-bit conversion decides where the number starts and ends and its value,
// and only the narrowing to 32 bits is done here.
#pragma once

#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>

struct device_strtoul_result {
    bool valid;      // something converted and nothing after it
    uint32_t value;
};

inline device_strtoul_result device_strtoul(const char *text)
{
    errno = 0;
    char *end = nullptr;
    const unsigned long long wide = std::strtoull(text, &end, 10);
    const bool beyond_64_bits = errno == ERANGE;
    if (end == text || *end != '\0')
        return {false, 0};
    if constexpr (sizeof(unsigned long) == 4)
        return {true, static_cast<uint32_t>(std::strtoul(text, nullptr, 10))};

    // strtoull negates a negative number in 64 bits; undo that for the magnitude.
    const char *sign = text;
    while (std::isspace(static_cast<unsigned char>(*sign)))
        ++sign;
    const bool negative = *sign == '-';
    const unsigned long long magnitude = negative ? 0ULL - wide : wide;
    if (beyond_64_bits || magnitude > UINT32_MAX)
        return {true, UINT32_MAX};
    const auto narrow = static_cast<uint32_t>(magnitude);
    return {true, negative ? 0u - narrow : narrow};
}
