// The "/framebus" object as a file of the sandbox's private /dev/shm, to lay
// out foreign or hostile contents before a run and to read the result after.
#pragma once

#include <cstdint>
#include <string>
#include <sys/types.h>
#include <vector>

constexpr const char *SEGMENT_PATH = "/dev/shm/framebus";

bool segment_exists();
void remove_segment();
std::vector<unsigned char> read_segment();
void write_segment(const std::vector<unsigned char> &bytes, mode_t mode = 0644);
mode_t segment_mode();

// A 0.1 segment of the given size, zero but for the version.
std::vector<unsigned char> fresh_segment_bytes(std::size_t size = 4096);

uint16_t le16(const std::vector<unsigned char> &bytes, std::size_t at);
uint32_t le32(const std::vector<unsigned char> &bytes, std::size_t at);
int64_t le64(const std::vector<unsigned char> &bytes, std::size_t at);
void put16(std::vector<unsigned char> &bytes, std::size_t at, uint16_t value);
void put32(std::vector<unsigned char> &bytes, std::size_t at, uint32_t value);

// Offsets of the device's layout, spelled out here independently of the code.
constexpr std::size_t CURRENT_SLOT_AT = 8;
constexpr std::size_t slot_at(int slot) { return 16 + 80 * static_cast<std::size_t>(slot); }
constexpr std::size_t TIMESTAMP_IN_SLOT = 0;
constexpr std::size_t COUNT_IN_SLOT = 8;
constexpr std::size_t pid_in_slot(int i) { return 12 + 4 * static_cast<std::size_t>(i); }
