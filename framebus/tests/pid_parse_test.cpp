// PID arguments must read on any host as the device's strtoul(…, 10) reads
// them with its 32-bit unsigned long.
#include <gtest/gtest.h>

#include "pid_parse.h"

namespace {

struct pid_case {
    const char *text;
    bool valid;
    uint32_t pid;
};

constexpr pid_case pid_cases[] = {
    {"0", true, 0},
    {"1", true, 1},
    {"007", true, 7},
    {"2147483648", true, 2147483648u},
    {"4294967295", true, 4294967295u},
    // Out of range, of either sign: ULONG_MAX of the device.
    {"4294967296", true, 4294967295u},
    {"18446744073709551615", true, 4294967295u},
    {"99999999999999999999999999", true, 4294967295u},
    {"-4294967296", true, 4294967295u},
    // Negative numbers wrap modulo 2^32.
    {"-1", true, 4294967295u},
    {"-2", true, 4294967294u},
    {"-2147483648", true, 2147483648u},
    {"-4294967295", true, 1},
    {"-0", true, 0},
    {"+42", true, 42},
    // Leading white space of the "C" locale is skipped.
    {"  42", true, 42},
    {"\t\n\v\f\r 7", true, 7},
    {" -1", true, 4294967295u},
    // Nothing converted, or something after the number.
    {"", false, 0},
    {"   ", false, 0},
    {"+", false, 0},
    {"-", false, 0},
    {"+-1", false, 0},
    {"- 1", false, 0},
    {"a1", false, 0},
    {"12a", false, 0},
    {"1 ", false, 0},
    {"12\n", false, 0},
    {"0x10", false, 0},
    {"1.5", false, 0},
    {"4294967296x", false, 0},
};

TEST(PidParse, ReadsLikeTheDevicesStrtoul)
{
    for (const pid_case &c : pid_cases) {
        uint32_t pid = 0xdeadbeef;
        const bool valid = parse_device_pid(c.text, &pid);
        EXPECT_EQ(valid, c.valid) << "'" << c.text << "'";
        if (c.valid && valid) {
            EXPECT_EQ(pid, c.pid) << "'" << c.text << "'";
        }
        if (!valid) {
            EXPECT_EQ(pid, 0xdeadbeefu) << "an invalid argument stores nothing: '" << c.text << "'";
        }
    }
}

} // namespace
