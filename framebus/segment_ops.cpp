#include "segment_ops.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "program_name.h"

int32_t segment_size = 0;
int segment_fd = -1;
void *segment_map = nullptr;

namespace {

// The exit status is the errno of the failed call, so printing the message
// (which may itself fail, say on a closed stderr) must not change it.
__attribute__((format(printf, 1, 2))) void print_keeping_errno(const char *format, ...)
{
    const int cause = errno;
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    errno = cause;
}

void print_failure(const char *what)
{
    print_keeping_errno("%s [error]: %s '%s': %s\n", program_name, what, FRAMEBUS_OBJECT_NAME,
                        std::strerror(errno));
}

// Writes all of buffer[0..length) or fails with errno set; only an interrupted
// write is retried, so a write that makes no progress cannot spin forever.
bool write_fully(int fd, const unsigned char *buffer, std::size_t length)
{
    std::size_t done = 0;
    while (done < length) {
        const ssize_t written = write(fd, buffer + done, length - done);
        if (written > 0) {
            done += static_cast<std::size_t>(written);
            continue;
        }
        if (written < 0 && errno == EINTR)
            continue;
        // No progress and no cause from the C library: still a failure.
        if (written == 0 || errno == 0)
            errno = EIO;
        return false;
    }
    return true;
}

// An object made large enough by ftruncate, as readers often create it, has
// no storage yet: the publish's first store would need a fresh page, and on a
// full file system the kernel answers that store with SIGBUS. Taking the
// storage now turns that crash into a failure that can still be reported.
// Only a lack of space is refused; any other answer leaves the object to the
// mapping step as before.
bool back_mapped_range(int fd, int32_t size)
{
    if (size <= 0)
        return true;
    int result;
    do {
        result = fallocate(fd, 0, 0, size);
    } while (result != 0 && errno == EINTR);
    return result == 0 || (errno != ENOSPC && errno != EDQUOT);
}

} // namespace

int32_t framebus_object_size(long page_size)
{
    const unsigned long page = static_cast<unsigned long>(page_size);
    const unsigned long layout = sizeof(framebus_segment);
    return static_cast<int32_t>(page * ((page + layout - 1) / page));
}

int framebus_open()
{
    segment_size = framebus_object_size(sysconf(_SC_PAGESIZE));

    // No O_EXCL, no O_TRUNC: an existing object is used as it stands.
    segment_fd = shm_open(FRAMEBUS_OBJECT_NAME, O_RDWR | O_CREAT, 0644);
    if (segment_fd < 0) {
        print_failure("failed to create shared memory object");
        return 0;
    }
    return framebus_map_object();
}

int framebus_map_object()
{
    struct stat status;
    if (fstat(segment_fd, &status) != 0) {
        print_failure("failed to stat shared memory object");
        return 0;
    }
    // Too small to hold the layout: whatever it holds is not a segment.
    if (status.st_size < segment_size && !framebus_init_object(segment_fd, segment_size))
        return 0;

    if (!back_mapped_range(segment_fd, segment_size)) {
        print_failure("failed to map shared memory of");
        return 0;
    }

    // Only the first segment_size bytes are ever mapped, however large the
    // object is; Linux grants read access to a shared writable mapping.
    segment_map = mmap(nullptr, static_cast<std::size_t>(segment_size), PROT_WRITE, MAP_SHARED,
                       segment_fd, 0);
    if (segment_map == MAP_FAILED) {
        print_failure("failed to map shared memory of");
        return 0;
    }

    const auto *segment = static_cast<const framebus_segment *>(segment_map);
    const int major = segment->version_major;
    const int minor = segment->version_minor;
    if (major != FRAMEBUS_VERSION_MAJOR) {
        print_keeping_errno("%s [error]: shared memory '%s' version mismatch. Shared memory version "
                            "%d.%d  plugin version %d.%d\n",
                            program_name, FRAMEBUS_OBJECT_NAME, major, minor,
                            FRAMEBUS_VERSION_MAJOR, FRAMEBUS_VERSION_MINOR);
        errno = EINVAL;
        return 0;
    }
    if (minor == FRAMEBUS_VERSION_MINOR)
        print_keeping_errno("%s: shared memory '%s' is OK (version %d.%d)\n", program_name,
                            FRAMEBUS_OBJECT_NAME, major, minor);
    else
        print_keeping_errno("%s [warn]: shared memory '%s' version mismatch. Shared memory version "
                            "%d.%d <> plugin version %d.%d\n",
                            program_name, FRAMEBUS_OBJECT_NAME, major, minor,
                            FRAMEBUS_VERSION_MAJOR, FRAMEBUS_VERSION_MINOR);
    return 1;
}

int framebus_init_object(int fd, int32_t size)
{
    print_keeping_errno("%s: initiate shared memory object '%s'\n", program_name,
                        FRAMEBUS_OBJECT_NAME);

    // The first chunk carries the version header (0.1, little-endian); every
    // later chunk is all zeros. The object grows through these writes.
    unsigned char chunk[FRAMEBUS_INIT_CHUNK] = {};
    chunk[offsetof(framebus_segment, version_minor)] = FRAMEBUS_VERSION_MINOR;

    for (int32_t left = size; left > 0;) {
        const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(left), sizeof chunk);
        if (!write_fully(fd, chunk, length)) {
            print_keeping_errno("%s [error]: error during shared memory initialization: %s\n",
                                program_name, std::strerror(errno));
            return 0;
        }
        left -= static_cast<int32_t>(length);
        std::memset(chunk, 0, offsetof(framebus_segment, reserved0));
    }
    return 1;
}

int framebus_next_slot(int8_t current_slot)
{
    const int next = current_slot + 1;
    return next == 0 || next == 1 ? next : 0;
}

int64_t framebus_timestamp_us(const timeval &now)
{
    // 64-bit before multiplying: tv_sec is 32 bits on the device.
    return static_cast<int64_t>(now.tv_sec) * 1000000 + static_cast<int64_t>(now.tv_usec);
}

void framebus_store_update(framebus_segment *segment, const uint32_t *pids, int count,
                           int64_t timestamp_us)
{
    // Whatever byte a foreign writer left in current_slot, only slots 0 and 1
    // are ever written, and never more than one slot's worth of PIDs.
    const int next = framebus_next_slot(__atomic_load_n(&segment->current_slot, __ATOMIC_RELAXED));
    count = std::clamp(count, 0, FRAMEBUS_MAX_PIDS);

    framebus_slot &slot = segment->slots[next];
    slot.pid_count = count;
    slot.timestamp_us = timestamp_us;
    auto *slot_bytes = reinterpret_cast<unsigned char *>(&slot);
    std::memcpy(slot_bytes + offsetof(framebus_slot, pids), pids,
                static_cast<std::size_t>(count) * sizeof *pids);

    // A reader follows current_slot: the slot must be complete before it
    // becomes current, also for the compiler and on a weakly ordered CPU.
    std::atomic_thread_fence(std::memory_order_release);
    __atomic_store_n(&segment->current_slot, static_cast<int8_t>(next), __ATOMIC_RELAXED);
}

void framebus_publish(const uint32_t *pids, int count)
{
    timeval now;
    const int64_t timestamp_us = gettimeofday(&now, nullptr) == 0 ? framebus_timestamp_us(now) : 0;
    framebus_store_update(static_cast<framebus_segment *>(segment_map), pids, count, timestamp_us);
}

void framebus_release()
{
    // The caller exits with errno: the clean-up must not replace the cause.
    const int cause = errno;
    if (segment_map != nullptr && segment_map != MAP_FAILED && segment_size > 0) {
        munmap(segment_map, static_cast<std::size_t>(segment_size));
        segment_map = nullptr;
    }
    if (segment_fd >= 0)
        shm_unlink(FRAMEBUS_OBJECT_NAME);
    errno = cause;
}
