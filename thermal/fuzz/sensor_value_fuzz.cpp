// The sensor-file parser against arbitrary file contents: it must never read
// past the stream, overflow or disagree with the C library's own conversion
// clamped to 32 bits (strtoll skips the same white space and takes the same
// sign and digits).

#include "sensor-file.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

extern "C" int kydo_log_txt(int, const char *, ...) { return 0; }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    FILE *stream = fmemopen(text.data(), text.size() ? text.size() : 1, "r");
    if (!stream)
        return 0;
    if (text.empty())
        std::fgetc(stream); // an empty file: fmemopen needs one byte, consume it
    int32_t value = 12345;
    int parsed = parse_sensor_value(stream, &value);
    std::fclose(stream);

    // Reference: text up to the first NUL, as strtoll sees it.
    const char *start = text.c_str();
    char *end;
    errno = 0;
    long long expected = std::strtoll(start, &end, 10);
    bool converted = end != start;
    if (parsed != (converted ? 1 : 0))
        std::abort();
    if (!parsed) {
        if (value != 12345)
            std::abort(); // nothing stored on failure
        return 0;
    }
    if (expected > INT32_MAX)
        expected = INT32_MAX;
    if (expected < INT32_MIN)
        expected = INT32_MIN;
    if (value != expected)
        std::abort();
    return 0;
}
