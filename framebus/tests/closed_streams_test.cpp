// Started with its standard streams closed, as daemons and scripts sometimes
// start commands, the client must not let the segment take the number of
// stderr: its messages would be written over the segment's header.
#include <gtest/gtest.h>

#include <cerrno>
#include <initializer_list>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "sandbox_guard.h"
#include "segment_file.h"

namespace {

const std::string client = FRAMEBUS_CLIENT_PATH;

int run_with_closed(std::initializer_list<int> closed, const std::vector<std::string> &arguments)
{
    std::vector<char *> argv{const_cast<char *>(client.c_str())};
    for (const std::string &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        for (int fd : closed)
            close(fd);
        execv(client.c_str(), argv.data());
        _exit(127);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(ClosedStreams, SegmentStaysWholeWhateverStreamsAreClosed)
{
    const char *private_paths[] = {"/dev/shm", "/tmp", nullptr};
    require_sandbox(private_paths);
    struct {
        std::initializer_list<int> closed;
        bool object_exists;
    } const cases[] = {
        {{2}, false}, {{2}, true}, {{0, 1, 2}, false}, {{0, 1, 2}, true}, {{1}, true},
    };
    for (const auto &c : cases) {
        std::vector<unsigned char> expected = fresh_segment_bytes();
        remove_segment();
        if (c.object_exists)
            write_segment(expected);

        ASSERT_EQ(run_with_closed(c.closed, {"xv", "7", "8"}), 0);

        expected[CURRENT_SLOT_AT] = 1;
        std::vector<unsigned char> bytes = read_segment();
        ASSERT_EQ(bytes.size(), expected.size());
        EXPECT_EQ(le32(bytes, slot_at(1) + COUNT_IN_SLOT), 2u);
        EXPECT_EQ(le32(bytes, slot_at(1) + pid_in_slot(0)), 7u);
        EXPECT_EQ(le32(bytes, slot_at(1) + pid_in_slot(1)), 8u);
        // Apart from the slot's timestamp, count and PIDs, the fresh layout.
        for (std::size_t i = slot_at(1); i < slot_at(1) + 20; ++i)
            bytes[i] = 0;
        EXPECT_TRUE(bytes == expected) << "closed " << *c.closed.begin() << ", object "
                                       << (c.object_exists ? "present" : "absent");
    }
}

} // namespace
