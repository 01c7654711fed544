#include "sensor-file.h"

#include "heatgauge.h"

#include <ctype.h>

int parse_sensor_value(FILE *stream, int32_t *out)
{
    int c;
    do
        c = getc(stream);
    while (c != EOF && isspace(c));

    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = getc(stream);
    }
    if (c == EOF || !isdigit(c))
        return 0;

    // Accumulate the magnitude in 64 bits and stop growing it once it is past the
    // 32-bit range: a long run of digits cannot overflow.
    constexpr int64_t limit = int64_t{INT32_MAX} + 1;
    int64_t magnitude = 0;
    for (; c != EOF && isdigit(c); c = getc(stream)) {
        if (magnitude < limit)
            magnitude = magnitude * 10 + (c - '0');
    }
    int64_t value = negative ? -magnitude : magnitude;
    if (value > INT32_MAX)
        value = INT32_MAX;
    if (value < INT32_MIN)
        value = INT32_MIN;
    *out = static_cast<int32_t>(value);
    return 1;
}

int read_sensor_file(const char *path, int32_t *out)
{
    FILE *stream = fopen(path, "r");
    if (!stream) {
        kydo_log_txt(LOG_DEBUG, "thermal: read of %s FAILED", path);
        return 0;
    }
    int parsed = parse_sensor_value(stream, out);
    fclose(stream);
    return parsed;
}
