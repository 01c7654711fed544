// Opening sysfs files without ever blocking, and reading one decimal integer
// from one.
#pragma once

#include <stdint.h>
#include <stdio.h>

enum { LOG_ERROR = 3, LOG_NOTICE = 5, LOG_DEBUG = 7 };

// Opens the file as a stream for reading, or for writing as fopen's "w" does,
// without blocking: anything but a regular file (a FIFO, a device, a
// directory) is refused, since its open or its reads could keep the daemon's
// thread forever. Null on failure, nothing logged.
FILE *open_regular_file(const char *path, bool for_writing);

// Parses what "%d" would take from the stream: leading white space, an optional
// sign, then digits; anything after the number is left unread. Values outside the
// 32-bit range saturate, as the device's C library does. 1 on success, else 0.
int parse_sensor_value(FILE *stream, int32_t *out);

// Opens, parses and closes the file; logs only a failed open (debug level).
int read_sensor_file(const char *path, int32_t *out);

// Writes the text to the file; 1 only when the open, the write, the flush and
// the close all succeeded, since a kernel refusing the value (or a full
// device) shows only at the flush. Nothing logged.
int write_sensor_file(const char *path, const char *text);
