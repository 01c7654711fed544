/*
 * Treats the segment as a plain file: removing, writing and reading it whole, and checking its
 * mode, plus little-endian helpers that read and patch fields at fixed byte offsets in those
 * bytes.
 */
#include "segment_file.h"

#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <unistd.h>

bool segment_exists()
{
    struct stat status;
    return lstat(SEGMENT_PATH, &status) == 0;
}

// Both calls are made and their errors ignored, so a file or an empty directory at the path is
// removed.
void remove_segment()
{
    unlink(SEGMENT_PATH);
    rmdir(SEGMENT_PATH);
}

std::vector<unsigned char> read_segment()
{
    std::ifstream in(SEGMENT_PATH, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_segment(const std::vector<unsigned char> &bytes, mode_t mode)
{
    remove_segment();
    const int fd = open(SEGMENT_PATH, O_WRONLY | O_CREAT | O_TRUNC, mode);
    if (fd < 0)
        return;
    // The mode given to open is reduced by the umask, so fchmod sets the exact mode.
    fchmod(fd, mode);
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t written = write(fd, bytes.data() + done, bytes.size() - done);
        if (written <= 0)
            break;
        done += static_cast<std::size_t>(written);
    }
    close(fd);
}

mode_t segment_mode()
{
    struct stat status;
    // Masking with 07777 drops the file type bits; a missing path gives 0.
    return stat(SEGMENT_PATH, &status) == 0 ? status.st_mode & 07777 : 0;
}

std::vector<unsigned char> fresh_segment_bytes(std::size_t size)
{
    std::vector<unsigned char> bytes(size, 0);
    bytes[2] = 1;
    return bytes;
}

uint16_t le16(const std::vector<unsigned char> &bytes, std::size_t at)
{
    // vector::at throws out_of_range past the end; for example the bytes 34 12 read as 0x1234.
    return static_cast<uint16_t>(bytes.at(at) | bytes.at(at + 1) << 8);
}

uint32_t le32(const std::vector<unsigned char> &bytes, std::size_t at)
{
    return static_cast<uint32_t>(le16(bytes, at)) | static_cast<uint32_t>(le16(bytes, at + 2)) << 16;
}

int64_t le64(const std::vector<unsigned char> &bytes, std::size_t at)
{
    return static_cast<int64_t>(static_cast<uint64_t>(le32(bytes, at)) |
                                static_cast<uint64_t>(le32(bytes, at + 4)) << 32);
}

void put16(std::vector<unsigned char> &bytes, std::size_t at, uint16_t value)
{
    bytes.at(at) = static_cast<unsigned char>(value);
    bytes.at(at + 1) = static_cast<unsigned char>(value >> 8);
}

// The low half is written first, so 0x11223344 becomes the bytes 44 33 22 11.
void put32(std::vector<unsigned char> &bytes, std::size_t at, uint32_t value)
{
    put16(bytes, at, static_cast<uint16_t>(value));
    put16(bytes, at + 2, static_cast<uint16_t>(value >> 16));
}
