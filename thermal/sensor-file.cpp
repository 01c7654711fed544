/*
 * Gives the thermal plug-in its file access. open_regular_file opens without blocking and refuses
 * anything but a regular file. parse_sensor_value reads one saturating decimal integer from a
 * stream. read_sensor_file and write_sensor_file each wrap one whole read or write around these,
 * closing the stream before they answer.
 */
#include "sensor-file.h"

#include "heatgauge.h"

#include <ctype.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

FILE *open_regular_file(const char *path, bool for_writing)
{
    const int access = for_writing ? O_WRONLY | O_CREAT | O_TRUNC : O_RDONLY;
    // O_NONBLOCK stops the open of a FIFO from waiting for its other end; a file created here gets
    // 0666 less the umask.
    const int fd = open(path, access | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0)
        return nullptr;
    struct stat status;
    // The type is checked on the opened descriptor itself, so what is refused is exactly what was
    // opened.
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return nullptr;
    }
    FILE *stream = fdopen(fd, for_writing ? "w" : "r");
    if (!stream)
        close(fd);
    return stream;
}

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
        // At 2^31 the magnitude stops growing, but the remaining digits are still read. For
        // example, "99999999999" stops at 9999999999 and clamps to INT32_MAX. The limit is 2^31
        // rather than INT32_MAX so that "-2147483648" gives exactly INT32_MIN.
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
    FILE *stream = open_regular_file(path, false);
    if (!stream) {
        kydo_log_txt(LOG_DEBUG, "thermal: read of %s FAILED", path);
        return 0;
    }
    int parsed = parse_sensor_value(stream, out);
    fclose(stream);
    return parsed;
}

int write_sensor_file(const char *path, const char *text)
{
    FILE *stream = open_regular_file(path, true);
    if (!stream)
        return 0;
    bool written = fprintf(stream, "%s", text) == static_cast<int>(strlen(text));
    // Each step is called before `&& written`, so the flush and the close always run even after an
    // earlier failure.
    written = fflush(stream) == 0 && written;
    written = fclose(stream) == 0 && written;
    return written;
}
