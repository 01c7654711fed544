// Layout of the shared-memory object "/framebus", as every reader and writer of
// it sees it: 176 bytes, little-endian, layout version 0.1.
//
// A writer fills the slot that is not current and only then makes it current,
// so a reader that follows current_slot always finds a complete list.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr const char *FRAMEBUS_OBJECT_NAME = "/framebus";
constexpr int FRAMEBUS_SLOT_COUNT = 2;
constexpr int FRAMEBUS_MAX_PIDS = 16;
constexpr uint16_t FRAMEBUS_VERSION_MAJOR = 0;
constexpr uint16_t FRAMEBUS_VERSION_MINOR = 1;
// Initialisation writes the object in chunks of this size from one stack buffer.
constexpr std::size_t FRAMEBUS_INIT_CHUNK = 4096;

struct __attribute__((packed)) framebus_slot {
    int64_t timestamp_us;              // wall clock in µs since the epoch; 0 when unreadable
    int32_t pid_count;                 // valid entries of pids: 1..16 once written, 0 when fresh
    uint32_t pids[FRAMEBUS_MAX_PIDS];  // in command-line order; entries past pid_count are stale
    uint8_t reserved[4];               // never touched
};

struct __attribute__((packed)) framebus_segment {
    uint16_t version_major;            // readers and writers agree only on major 0
    uint16_t version_minor;            // 1; another minor is accepted with a warning
    uint8_t reserved0[4];
    int8_t current_slot;               // 0 or 1 when sane; any other byte is read as "use slot 0 next"
    uint8_t reserved1[7];
    framebus_slot slots[FRAMEBUS_SLOT_COUNT];
};

// The device is little-endian; the layout is defined in its byte order.
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the segment layout is little-endian");

static_assert(offsetof(framebus_slot, timestamp_us) == 0);
static_assert(offsetof(framebus_slot, pid_count) == 8);
static_assert(offsetof(framebus_slot, pids) == 12);
static_assert(offsetof(framebus_slot, reserved) == 76);
static_assert(sizeof(framebus_slot) == 80);

static_assert(offsetof(framebus_segment, version_major) == 0);
static_assert(offsetof(framebus_segment, version_minor) == 2);
static_assert(offsetof(framebus_segment, reserved0) == 4);
static_assert(offsetof(framebus_segment, current_slot) == 8);
static_assert(offsetof(framebus_segment, reserved1) == 9);
static_assert(offsetof(framebus_segment, slots) == 16);
static_assert(offsetof(framebus_segment, slots) + sizeof(framebus_slot) == 96);
static_assert(sizeof(framebus_segment) == 176);
