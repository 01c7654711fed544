// Readers often create the object with ftruncate alone, which gives it a size
// but no storage. On a full /dev/shm the client's first store into such an
// object would die of SIGBUS; it must instead report the lack of space.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/mount.h>
#include <unistd.h>
#include <vector>

#include "run_program.h"
#include "sandbox_guard.h"
#include "segment_file.h"

namespace {

const std::string client = FRAMEBUS_CLIENT_PATH;
constexpr const char *FILLER_PATH = "/dev/shm/filler";

// A /dev/shm of the test's own, small enough to fill, gone at the end.
class FullShm : public ::testing::Test {
protected:
    bool mounted = false;

    void SetUp() override
    {
        const char *private_paths[] = {"/dev/shm", "/tmp", nullptr};
        require_sandbox(private_paths);
        mounted = mount("tmpfs", "/dev/shm", "tmpfs", 0, "size=64k") == 0;
        if (!mounted)
            GTEST_SKIP() << "cannot mount a small /dev/shm: " << std::strerror(errno);
    }
    void TearDown() override
    {
        if (mounted)
            umount2("/dev/shm", MNT_DETACH);
    }

    static void create_without_storage(off_t size)
    {
        const int fd = open(SEGMENT_PATH, O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(ftruncate(fd, size), 0);
        close(fd);
    }
    static void fill_up()
    {
        const int fd = open(FILLER_PATH, O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        const std::vector<char> page(4096, 'x');
        while (write(fd, page.data(), page.size()) > 0) {
        }
        close(fd);
    }
};

TEST_F(FullShm, ObjectWithoutStorageIsReportedNotACrash)
{
    create_without_storage(4096);
    fill_up();
    const program_result full = run_program(client, client, {"xv", "1"});
    EXPECT_EQ(full.status, ENOSPC) << full.err;
    EXPECT_EQ(full.err, "framebus-client [error]: failed to map shared memory of '/framebus': "
                        "No space left on device\n");
    EXPECT_FALSE(segment_exists());

    // With room again the next run starts afresh.
    unlink(FILLER_PATH);
    const program_result next = run_program(client, client, {"xv", "1"});
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(next.err, "framebus-client: initiate shared memory object '/framebus'\n"
                        "framebus-client: shared memory '/framebus' is OK (version 0.1)\n");
}

// An object that has its storage needs no more: a full /dev/shm is no failure.
TEST_F(FullShm, ObjectWithStorageIsUsedOnAFullFileSystem)
{
    write_segment(fresh_segment_bytes());
    fill_up();
    const program_result result = run_program(client, client, {"xv", "3"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "framebus-client: shared memory '/framebus' is OK (version 0.1)\n");
    const std::vector<unsigned char> bytes = read_segment();
    ASSERT_EQ(bytes.size(), 4096u);
    EXPECT_EQ(le32(bytes, slot_at(1) + pid_in_slot(0)), 3u);
}

// With room, such an object is used as it stands: its zeros read as 0.0.
TEST_F(FullShm, ObjectWithoutStorageIsUsedWhenThereIsRoom)
{
    create_without_storage(4096);
    const program_result result = run_program(client, client, {"xv", "5"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "framebus-client [warn]: shared memory '/framebus' version mismatch. "
                          "Shared memory version 0.0 <> plugin version 0.1\n");
    const std::vector<unsigned char> bytes = read_segment();
    ASSERT_EQ(bytes.size(), 4096u);
    EXPECT_EQ(bytes[CURRENT_SLOT_AT], 1);
    EXPECT_EQ(le32(bytes, slot_at(1) + pid_in_slot(0)), 5u);
}

} // namespace
