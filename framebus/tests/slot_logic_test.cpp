// The slot rules of a publish, on plain memory: which slot is written, what
// is stored, and that nothing outside that slot and current_slot changes.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "segment_ops.h"

namespace {

// The size is the 176-byte layout rounded up to whole pages: page 16 gives 11 pages, 176; page 64
// gives 3 pages, 192; page 100 gives 200.
TEST(ObjectSize, RoundsTheLayoutUpToWholePages)
{
    struct {
        long page_size;
        int32_t size;
    } const cases[] = {{16, 176}, {64, 192}, {100, 200}, {176, 176}, {4096, 4096}, {65536, 65536}};
    for (const auto &c : cases)
        EXPECT_EQ(framebus_object_size(c.page_size), c.size) << "page size " << c.page_size;
}

TEST(NextSlot, OnlySlotZeroOrOneForEveryByte)
{
    for (int byte = 0; byte < 256; ++byte) {
        // Casting through uint8_t gives the signed byte with the same bits, so 200 becomes -56;
        // the test checks that only 0 leads to slot 1.
        const auto stored = static_cast<int8_t>(static_cast<uint8_t>(byte));
        const int expected = byte == 0x00 ? 1 : 0;
        EXPECT_EQ(framebus_next_slot(stored), expected) << "current_slot byte " << byte;
    }
}

// 2147483647 times 1000000 does not fit in 32 bits, so the product must be formed in 64 bits to
// give 2147483647999999.
TEST(Timestamp, ComputedInSixtyFourBits)
{
    timeval late{};
    late.tv_sec = 2147483647;  // the last second a 32-bit tv_sec can hold
    late.tv_usec = 999999;
    EXPECT_EQ(framebus_timestamp_us(late), INT64_C(2147483647999999));
    timeval early{};
    early.tv_sec = 1;
    early.tv_usec = 5;
    EXPECT_EQ(framebus_timestamp_us(early), 1000005);
}

// A segment inside a guard area, so writes outside it show up too.
struct guarded_segment {
    // The 176 segment bytes sit between two 64-byte guards filled with 0xA5; at maps a segment
    // offset to its index in the vector.
    static constexpr std::size_t guard = 64;
    std::vector<unsigned char> bytes = std::vector<unsigned char>(guard + 176 + guard, 0xA5);
    framebus_segment *segment() { return reinterpret_cast<framebus_segment *>(bytes.data() + guard); }
    std::size_t at(std::size_t segment_offset) const { return guard + segment_offset; }
};

uint32_t pid_at(const framebus_slot &slot, int i)
{
    uint32_t pid;
    std::memcpy(&pid, reinterpret_cast<const unsigned char *>(&slot) + offsetof(framebus_slot, pids) + 4 * i,
                sizeof pid);
    return pid;
}

// This runs for each of the 256 current_slot bytes. Only byte 8 and the first 24 bytes of the
// chosen slot may change. The slot starts at 16 + 80 × slot, and the guards must keep their 0xA5
// filler.
TEST(StoreUpdate, WritesOnlyTheNextSlotWhateverCurrentSlotHolds)
{
    const uint32_t pids[FRAMEBUS_MAX_PIDS] = {11, 22, 33};
    for (int byte = 0; byte < 256; ++byte) {
        guarded_segment memory;
        memory.bytes[memory.at(8)] = static_cast<unsigned char>(byte);
        const std::vector<unsigned char> before = memory.bytes;

        framebus_store_update(memory.segment(), pids, 3, 1234567);

        const int written = byte == 0 ? 1 : 0;
        const std::size_t slot_start = memory.at(16 + 80 * written);
        const framebus_slot &slot = memory.segment()->slots[written];
        EXPECT_EQ(memory.segment()->current_slot, written);
        EXPECT_EQ(slot.pid_count, 3);
        EXPECT_EQ(slot.timestamp_us, 1234567);
        EXPECT_EQ(pid_at(slot, 0), 11u);
        EXPECT_EQ(pid_at(slot, 2), 33u);
        // Bytes 0..24 of the slot: timestamp, count, three PIDs.
        for (std::size_t i = 0; i < memory.bytes.size(); ++i) {
            // 24 bytes is an 8-byte timestamp, a 4-byte count and three 4-byte PIDs.
            const bool in_update = i >= slot_start && i < slot_start + 24;
            if (!in_update && i != memory.at(8)) {
                ASSERT_EQ(memory.bytes[i], before[i]) << "byte " << i << " with current_slot " << byte;
            }
        }
    }
}

// The first update fills slot 1 with 100..115, the second goes to slot 0, and the third goes back
// to slot 1. The third writes only entries 0..2, so entries 3 and up still hold 103 onward.
TEST(StoreUpdate, AlternatesAndKeepsStaleEntries)
{
    guarded_segment memory;
    // With current_slot zeroed, the first update lands in slot 1.
    std::memset(memory.segment(), 0, sizeof(framebus_segment));
    uint32_t sixteen[FRAMEBUS_MAX_PIDS];
    for (int i = 0; i < FRAMEBUS_MAX_PIDS; ++i)
        sixteen[i] = 100 + static_cast<uint32_t>(i);
    const uint32_t one[] = {7};
    const uint32_t three[] = {1, 2, 3};

    framebus_store_update(memory.segment(), sixteen, 16, 1);
    EXPECT_EQ(memory.segment()->current_slot, 1);
    framebus_store_update(memory.segment(), one, 1, 2);
    EXPECT_EQ(memory.segment()->current_slot, 0);
    framebus_store_update(memory.segment(), three, 3, 3);
    EXPECT_EQ(memory.segment()->current_slot, 1);

    const framebus_slot &slot = memory.segment()->slots[1];
    EXPECT_EQ(slot.pid_count, 3);
    EXPECT_EQ(slot.timestamp_us, 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(pid_at(slot, i), three[i]);
    for (int i = 3; i < FRAMEBUS_MAX_PIDS; ++i)
        EXPECT_EQ(pid_at(slot, i), sixteen[i]) << "stale entry " << i;
    EXPECT_EQ(memory.segment()->slots[0].pid_count, 1);
}

// Forty all-ones PIDs go into slot 1, which starts at 96. The count must stop at
// FRAMEBUS_MAX_PIDS. No 0xFF byte may appear from offset 76 (12 + 4 × 16) of that slot through the
// end of the trailing guard.
TEST(StoreUpdate, NeverMoreThanOneSlotOfPids)
{
    guarded_segment memory;
    std::memset(memory.segment(), 0, sizeof(framebus_segment));
    uint32_t many[40];
    for (uint32_t &pid : many)
        pid = 0xFFFFFFFF;
    framebus_store_update(memory.segment(), many, 40, 0);
    EXPECT_EQ(memory.segment()->slots[1].pid_count, FRAMEBUS_MAX_PIDS);
    for (std::size_t i = memory.at(96 + 76); i < memory.bytes.size(); ++i)
        ASSERT_NE(memory.bytes[i], 0xFF) << "byte " << i;
}

} // namespace
