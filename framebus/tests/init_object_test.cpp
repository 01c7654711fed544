// Initialisation of the object through a real descriptor (an anonymous memory
// file), with the write faults a descriptor can show injected by a stand-in
// for write(2) that this test program carries.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <string>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

#include "segment_ops.h"

namespace {

// What the next write on the watched descriptor does.
struct write_step {
    enum { fail, no_progress, partial } kind;
    int error;          // errno left behind (for no_progress: a stale value)
    std::size_t bytes;  // for partial: how much really gets written
};

int watched_fd = -1;
std::deque<write_step> script;
int writes_seen = 0;

} // namespace

// Every write in this program goes through here; only the watched descriptor
// follows the script, and only while it lasts.
extern "C" ssize_t write(int fd, const void *buffer, size_t length)
{
    if (fd == watched_fd) {
        ++writes_seen;
        if (!script.empty()) {
            const write_step step = script.front();
            script.pop_front();
            switch (step.kind) {
            case write_step::fail:
                errno = step.error;
                return -1;
            case write_step::no_progress:
                errno = step.error;
                return 0;
            case write_step::partial:
                length = std::min(length, step.bytes);
                break;
            }
        }
    }
    return syscall(SYS_write, fd, buffer, length);
}

namespace {

class InitObject : public ::testing::Test {
protected:
    int fd = -1;

    void SetUp() override
    {
        fd = memfd_create("framebus-test", 0);
        ASSERT_GE(fd, 0);
        watched_fd = fd;
        script.clear();
        writes_seen = 0;
    }
    void TearDown() override
    {
        watched_fd = -1;
        close(fd);
    }

    std::vector<unsigned char> contents()
    {
        struct stat status;
        fstat(fd, &status);
        std::vector<unsigned char> bytes(static_cast<std::size_t>(status.st_size));
        if (!bytes.empty()) {
            EXPECT_EQ(pread(fd, bytes.data(), bytes.size(), 0), static_cast<ssize_t>(bytes.size()));
        }
        return bytes;
    }

    // Runs framebus_init_object and answers its result, errno and message.
    int init(int32_t size, int *error, std::string *message)
    {
        ::testing::internal::CaptureStderr();
        errno = 0;
        const int result = framebus_init_object(fd, size);
        *error = errno;
        *message = ::testing::internal::GetCapturedStderr();
        return result;
    }

    void expect_fresh_object(std::size_t size)
    {
        const std::vector<unsigned char> bytes = contents();
        ASSERT_EQ(bytes.size(), size);
        std::vector<unsigned char> expected(size, 0);
        expected[2] = 1;  // version 0.1, little-endian, at the start only
        EXPECT_TRUE(bytes == expected);
    }
};

constexpr const char *initiate_line = "framebus-client: initiate shared memory object '/framebus'\n";

TEST_F(InitObject, WritesTheHeaderOnceThenZerosInChunks)
{
    for (int32_t size : {4096, 10000, 176}) {
        ASSERT_EQ(ftruncate(fd, 0), 0);
        ASSERT_EQ(lseek(fd, 0, SEEK_SET), 0);
        int error = 0;
        std::string message;
        writes_seen = 0;
        EXPECT_EQ(init(size, &error, &message), 1);
        EXPECT_EQ(message, initiate_line);
        expect_fresh_object(static_cast<std::size_t>(size));
        EXPECT_EQ(writes_seen, (size + 4095) / 4096) << "size " << size;
    }
}

TEST_F(InitObject, OverwritesOldContentsAndGrowsTheObject)
{
    const std::vector<unsigned char> junk(100, 0xEE);
    ASSERT_EQ(pwrite(fd, junk.data(), junk.size(), 0), 100);
    int error = 0;
    std::string message;
    EXPECT_EQ(init(4096, &error, &message), 1);
    expect_fresh_object(4096);
}

TEST_F(InitObject, SizeZeroWritesNothing)
{
    int error = 0;
    std::string message;
    EXPECT_EQ(init(0, &error, &message), 1);
    EXPECT_EQ(message, initiate_line);
    EXPECT_EQ(writes_seen, 0);
    EXPECT_TRUE(contents().empty());
}

TEST_F(InitObject, RetriesInterruptedWritesAndFinishesShortOnes)
{
    script = {{write_step::fail, EINTR, 0},
              {write_step::partial, 0, 1},
              {write_step::fail, EINTR, 0},
              {write_step::partial, 0, 1000},
              {write_step::partial, 0, 4096}};
    int error = 0;
    std::string message;
    EXPECT_EQ(init(8192, &error, &message), 1);
    EXPECT_EQ(message, initiate_line);
    expect_fresh_object(8192);
}

TEST_F(InitObject, FailuresReportTheirCauseAndNeverLookLikeSuccess)
{
    struct {
        write_step step;
        int error;
        const char *text;
    } const cases[] = {
        {{write_step::fail, ENOSPC, 0}, ENOSPC, "No space left on device"},
        {{write_step::fail, EFBIG, 0}, EFBIG, "File too large"},
        // No progress: whatever errno holds is stale, a stale EINTR included.
        {{write_step::no_progress, 0, 0}, EIO, "Input/output error"},
        {{write_step::no_progress, EINTR, 0}, EIO, "Input/output error"},
        // A failure without a cause is still a failure.
        {{write_step::fail, 0, 0}, EIO, "Input/output error"},
    };
    for (const auto &c : cases) {
        script = {{write_step::partial, 0, 4096}, c.step};
        int error = 0;
        std::string message;
        EXPECT_EQ(init(10000, &error, &message), 0);
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(message, std::string(initiate_line) +
                               "framebus-client [error]: error during shared memory initialization: " +
                               c.text + "\n");
        EXPECT_TRUE(script.empty()) << "gave up at the first fault";
    }
}

} // namespace
