/*
 * Opens the shared-memory object "/framebus" read-only, maps its fixed-size layout and prints one
 * line about the current slot. print_current_slot opens, checks and maps the object, then hands
 * the bytes to describe, which decodes the little-endian fields with read_le. Every failure
 * becomes the printed text.
 */
#include "segment_view.h"

#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The layout as a reader knows it: little-endian, 176 bytes, version 0.1.
constexpr const char *OBJECT_NAME = "/framebus";
// The header is 16 bytes and is followed by two 80-byte slots, so 16 + 2 × 80 = 176; both the size
// check and the mapping use this value.
constexpr std::size_t LAYOUT_SIZE = 176;
constexpr std::size_t VERSION_MAJOR_AT = 0;
constexpr std::size_t VERSION_MINOR_AT = 2;
constexpr std::size_t CURRENT_SLOT_AT = 8;
constexpr std::size_t SLOTS_AT = 16;
constexpr std::size_t SLOT_SIZE = 80;
constexpr std::size_t TIMESTAMP_IN_SLOT = 0;
constexpr std::size_t COUNT_IN_SLOT = 8;
constexpr std::size_t PIDS_IN_SLOT = 12;
constexpr int MAX_PIDS = 16;

// Builds the value least significant byte first: the bytes 34 12 with bytes = 2 give 0x12, then
// 0x12 << 8 | 0x34 = 0x1234.
uint64_t read_le(const unsigned char *at, int bytes)
{
    uint64_t value = 0;
    for (int i = bytes - 1; i >= 0; --i)
        value = value << 8 | at[i];
    return value;
}

std::string describe(const unsigned char *base)
{
    const auto major = static_cast<unsigned>(read_le(base + VERSION_MAJOR_AT, 2));
    const auto minor = static_cast<unsigned>(read_le(base + VERSION_MINOR_AT, 2));
    char line[512];
    // Only major version 0 is decoded; any other major prints just the version.
    if (major != 0) {
        std::snprintf(line, sizeof line, "version %u.%u, not understood", major, minor);
        return line;
    }
    // The writer stores current_slot last, after the slot it names is complete.
    const int8_t current = __atomic_load_n(reinterpret_cast<const int8_t *>(base + CURRENT_SLOT_AT),
                                           __ATOMIC_ACQUIRE);
    // Any other value would index past the two slots; slot 1 starts at 16 + 80 = 96.
    if (current != 0 && current != 1) {
        std::snprintf(line, sizeof line, "version %u.%u, current slot %d is not 0 or 1", major,
                      minor, current);
        return line;
    }
    const unsigned char *slot = base + SLOTS_AT + SLOT_SIZE * static_cast<std::size_t>(current);
    const auto timestamp = static_cast<int64_t>(read_le(slot + TIMESTAMP_IN_SLOT, 8));
    const auto count = static_cast<int32_t>(read_le(slot + COUNT_IN_SLOT, 4));
    std::string text = "version " + std::to_string(major) + "." + std::to_string(minor) +
                       ", current slot " + std::to_string(current) + ": timestamp " +
                       std::to_string(timestamp) + " us, count " + std::to_string(count);
    // A count outside 0..16 would read PIDs past the 80-byte slot, so they are not printed.
    if (count < 0 || count > MAX_PIDS)
        return text + " (out of range)";
    text += ", pids";
    for (int i = 0; i < count; ++i)
        text += " " + std::to_string(read_le(slot + PIDS_IN_SLOT + 4 * static_cast<std::size_t>(i), 4));
    return text;
}

} // namespace

void print_current_slot(std::FILE *out)
{
    // Each step runs only if the one before succeeded, and any failure's reason becomes the text,
    // so one line is always printed.
    std::string text;
    const int fd = shm_open(OBJECT_NAME, O_RDONLY, 0);
    struct stat status;
    if (fd < 0) {
        text = std::string("cannot open: ") + std::strerror(errno);
    } else if (fstat(fd, &status) != 0) {
        text = std::string("cannot stat: ") + std::strerror(errno);
    } else if (status.st_size < static_cast<off_t>(LAYOUT_SIZE)) {
        text = "only " + std::to_string(status.st_size) + " bytes";
    } else {
        // The object is mapped only after the size check, so every fixed offset that describe
        // reads lies inside it.
        void *map = mmap(nullptr, LAYOUT_SIZE, PROT_READ, MAP_SHARED, fd, 0);
        if (map == MAP_FAILED) {
            text = std::string("cannot map: ") + std::strerror(errno);
        } else {
            text = describe(static_cast<const unsigned char *>(map));
            // The text is already copied out of the mapping, so the mapping is no longer needed.
            munmap(map, LAYOUT_SIZE);
        }
    }
    if (fd >= 0)
        close(fd);
    std::fprintf(out, "framebus-consumer: segment '%s' %s\n", OBJECT_NAME, text.c_str());
    std::fflush(out);
}
