// The real framebus-client against the real "/framebus" object and, where a
// test needs one, the real X server on ":0", all inside scripts/sandbox.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <cerrno>
#include <cstdio>
#include <fstream>
#include <string>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>
#include <vector>

#include "run_program.h"
#include "sandbox_guard.h"
#include "segment_file.h"

namespace {

const std::string client = FRAMEBUS_CLIENT_PATH;
const std::string consumer = FRAMEBUS_CONSUMER_PATH;
// Each expected message starts with the last component of argv[0], so this name holds whenever run
// passes the client's own path; the renamed cases show the name follows argv[0], not the file.
const std::string name = "framebus-client";

// The same text goes to stderr for -h, with status 0, and for every malformed command line, with
// status 22.
std::string usage(const std::string &program)
{
    return "Usage: " + program + " {-h} | {<section> <pid> [pid [...]]}\n"
           "   where <section> is one of\n"
           "     xv\n";
}
// Printed only when the object was absent or smaller than the layout and had to be written afresh.
std::string initiate_line(const std::string &program = name)
{
    return program + ": initiate shared memory object '/framebus'\n";
}
// Printed when both major and minor match 0.1; a minor mismatch prints a warning instead, and a
// major mismatch prints an error.
std::string ok_line(const std::string &program = name)
{
    return program + ": shared memory '/framebus' is OK (version 0.1)\n";
}

program_result run(const std::vector<std::string> &arguments)
{
    return run_program(client, client, arguments);
}

// tv_sec is widened before the multiply. Taking this before and after a run gives bounds for the
// timestamp the client stored.
int64_t now_us()
{
    timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
}

// For example, pid_arguments(3, 100) gives xv 100 101 102.
std::vector<std::string> pid_arguments(int count, int first = 1)
{
    std::vector<std::string> arguments{"xv"};
    for (int i = 0; i < count; ++i)
        arguments.push_back(std::to_string(first + i));
    return arguments;
}

// Runs as another user need a copy of the client that user can reach: the
// build tree may lie below a directory only we may enter.
std::string client_for_everyone()
{
    // This lives in /tmp, which SetUp lists among the sandbox's private paths.
    const std::string copy = "/tmp/framebus-client";
    std::ifstream in(client, std::ios::binary);
    std::ofstream out(copy, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
    out.close();
    // The other user needs execute permission on the copy itself, whatever mode the stream created
    // it with.
    chmod(copy.c_str(), 0755);
    return copy;
}

class ClientRun : public ::testing::Test {
protected:
    // Every test starts with no object, so a first run creates and initialises one.
    void SetUp() override
    {
        const char *private_paths[] = {"/dev/shm", "/tmp", nullptr};
        require_sandbox(private_paths);
        remove_segment();
    }
};

// Each case runs twice: once with no object and once over a foreign 4096-byte pattern. Afterwards
// the object must still be absent, or still present with every byte unchanged.
TEST_F(ClientRun, CommandLineErrorsLeaveSharedMemoryUntouched)
{
    std::vector<std::string> seventeen_pids = pid_arguments(17);
    std::vector<std::string> word_and_seventeen = seventeen_pids;
    // The expected message is still the too-long one, so the PID count is checked before the
    // section word.
    word_and_seventeen[0] = "foo";
    const std::string renamed = "renamed-client";
    struct {
        std::vector<std::string> arguments;
        std::string argv0;
        int status;
        std::string err;
    } const cases[] = {
        {{}, client, 22, usage(name)},
        {{"-h"}, client, 0, usage(name)},
        {{"-h"}, "/some/where/" + renamed, 0, usage(renamed)},
        {{"-hx"}, client, 22, usage(name)},
        {{"-h", "1"}, client, 22, usage(name)},
        {{"xv"}, client, 22, usage(name)},
        {{"XV", "1"}, client, 22, usage(name)},
        {{"xv ", "1"}, client, 22, usage(name)},
        {seventeen_pids, client, 22, name + " [error]: pid list too long (max number of pids is 16)\n"},
        {word_and_seventeen, renamed, 22,
         renamed + " [error]: pid list too long (max number of pids is 16)\n"},
        {{"xv", "12a"}, client, 22, name + " [error]: invalid PID '12a'\n"},
        {{"xv", ""}, client, 22, name + " [error]: invalid PID ''\n"},
        {{"xv", "1", "2x", "3y"}, client, 22, name + " [error]: invalid PID '2x'\n"},
        {{"xv", "0x10"}, client, 22, name + " [error]: invalid PID '0x10'\n"},
        {{"xv", "7 "}, "./" + renamed, 22, renamed + " [error]: invalid PID '7 '\n"},
    };
    // The 0x5A pattern has no valid header, so any write by the client would show up in the byte
    // comparison.
    std::vector<unsigned char> foreign(4096, 0x5A);
    for (const auto &c : cases) {
        for (bool present : {false, true}) {
            if (present)
                write_segment(foreign);
            else
                remove_segment();
            // The client's path is executed with c.argv0 as argv[0], which is where its messages
            // take their name from.
            const program_result result = run_program(client, c.argv0, c.arguments);
            EXPECT_EQ(result.status, c.status) << c.err;
            EXPECT_EQ(result.err, c.err);
            EXPECT_EQ(result.out, "");
            EXPECT_EQ(segment_exists(), present) << c.err;
            if (present) {
                EXPECT_TRUE(read_segment() == foreign) << c.err;
            }
        }
    }
}

TEST_F(ClientRun, SixteenPidsAreAccepted)
{
    const program_result result = run(pid_arguments(16));
    // Sixteen is inside the limit. On a fresh object current_slot is 0, so the first publish lands
    // in slot 1, and its last entry holds 16.
    EXPECT_EQ(result.status, 0) << result.err;
    const std::vector<unsigned char> bytes = read_segment();
    EXPECT_EQ(le32(bytes, slot_at(1) + COUNT_IN_SLOT), 16u);
    EXPECT_EQ(le32(bytes, slot_at(1) + pid_in_slot(15)), 16u);
}

TEST_F(ClientRun, FreshSegmentIsCreatedInitialisedAndUpdated)
{
    const int64_t before = now_us();
    // A leading blank is accepted, and -1 is stored as 4294967295, its uint32_t wrap.
    const program_result result = run({"xv", "10", "-1", " 30"});
    const int64_t after = now_us();
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, initiate_line() + ok_line());
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(segment_mode(), 0644u);

    std::vector<unsigned char> bytes = read_segment();
    // framebus_object_size rounds the layout up to whole pages, and here the layout fits in one.
    ASSERT_EQ(bytes.size(), static_cast<std::size_t>(sysconf(_SC_PAGESIZE)));
    EXPECT_EQ(bytes[CURRENT_SLOT_AT], 1);
    const std::size_t slot = slot_at(1);
    const int64_t stamp = le64(bytes, slot + TIMESTAMP_IN_SLOT);
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);
    EXPECT_EQ(le32(bytes, slot + COUNT_IN_SLOT), 3u);
    EXPECT_EQ(le32(bytes, slot + pid_in_slot(0)), 10u);
    EXPECT_EQ(le32(bytes, slot + pid_in_slot(1)), 4294967295u);
    EXPECT_EQ(le32(bytes, slot + pid_in_slot(2)), 30u);

    // Everything but the update is what initialisation left: 0.1 and zeros.
    std::vector<unsigned char> expected = fresh_segment_bytes(bytes.size());
    expected[CURRENT_SLOT_AT] = 1;
    // 24 bytes cover the slot's 8-byte timestamp, its 4-byte count and three 4-byte PIDs; every
    // other byte must match a fresh object.
    for (std::size_t i = slot; i < slot + 24; ++i)
        expected[i] = bytes[i];
    EXPECT_TRUE(bytes == expected);
}

TEST_F(ClientRun, SlotsAlternateAndStaleEntriesStay)
{
    // Slot 1 now holds the 16 PIDs 100 to 115.
    ASSERT_EQ(run(pid_arguments(16, 100)).status, 0);
    // The object already exists, so there is no initiate line, and the next slot is 0.
    program_result second = run({"xv", "7"});
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.err, ok_line());
    std::vector<unsigned char> bytes = read_segment();
    EXPECT_EQ(bytes[CURRENT_SLOT_AT], 0);
    EXPECT_EQ(le32(bytes, slot_at(0) + COUNT_IN_SLOT), 1u);
    EXPECT_EQ(le32(bytes, slot_at(0) + pid_in_slot(0)), 7u);
    EXPECT_EQ(le32(bytes, slot_at(1) + COUNT_IN_SLOT), 16u);

    // Back in slot 1, only three PIDs are copied. Entries 3 to 15 keep 103 to 115 from the first
    // run, so a reader must honour the count.
    ASSERT_EQ(run({"xv", "1", "2", "3"}).status, 0);
    bytes = read_segment();
    EXPECT_EQ(bytes[CURRENT_SLOT_AT], 1);
    EXPECT_EQ(le32(bytes, slot_at(1) + COUNT_IN_SLOT), 3u);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(le32(bytes, slot_at(1) + pid_in_slot(i)), i < 3 ? 1u + i : 100u + i) << "entry " << i;
    EXPECT_EQ(le32(bytes, slot_at(0) + pid_in_slot(0)), 7u);
}

TEST_F(ClientRun, ForeignCurrentSlotLeadsToSlotZero)
{
    // framebus_next_slot turns any value other than -1 or 0 into slot 0. For example, 0x80 as
    // int8_t is -128, which gives -127 and so slot 0; 0x7F gives 128 and so slot 0; 0xFF is -1,
    // which gives 0 directly.
    for (unsigned char current : {0xFF, 0x07, 0x80, 0x7F, 0x02}) {
        std::vector<unsigned char> before = fresh_segment_bytes();
        // Only the first 16 bytes keep the fresh header, so the version check still passes.
        for (std::size_t i = 16; i < before.size(); ++i)
            before[i] = 0xAB;
        before[CURRENT_SLOT_AT] = current;
        write_segment(before);

        const program_result result = run({"xv", "5"});
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(result.err, ok_line());
        const std::vector<unsigned char> after = read_segment();
        ASSERT_EQ(after.size(), before.size());
        EXPECT_EQ(after[CURRENT_SLOT_AT], 0) << "current_slot was " << int(current);
        EXPECT_EQ(le32(after, slot_at(0) + COUNT_IN_SLOT), 1u);
        EXPECT_EQ(le32(after, slot_at(0) + pid_in_slot(0)), 5u);
        // Only slot 0's timestamp, count and first PID, and current_slot, changed.
        for (std::size_t i = 0; i < after.size(); ++i) {
            // Besides current_slot, only the 16 bytes holding slot 0's timestamp, count and first
            // PID may differ.
            if (i != CURRENT_SLOT_AT && (i < slot_at(0) || i >= slot_at(0) + 16)) {
                ASSERT_EQ(after[i], before[i]) << "byte " << i << ", current_slot was " << int(current);
            }
        }
    }
}

TEST_F(ClientRun, TooSmallObjectIsInitialisedAgain)
{
    // A 100-byte object is smaller than segment_size, so initialisation writes a whole page over
    // the 0xEE bytes, starting at offset 0.
    write_segment(std::vector<unsigned char>(100, 0xEE));
    const program_result result = run({"xv", "42"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, initiate_line() + ok_line());
    std::vector<unsigned char> bytes = read_segment();
    ASSERT_EQ(bytes.size(), 4096u);
    EXPECT_EQ(bytes[CURRENT_SLOT_AT], 1);
    EXPECT_EQ(le32(bytes, slot_at(1) + pid_in_slot(0)), 42u);
    std::vector<unsigned char> expected = fresh_segment_bytes();
    expected[CURRENT_SLOT_AT] = 1;
    for (std::size_t i = slot_at(1); i < slot_at(1) + 16; ++i)
        expected[i] = bytes[i];
    EXPECT_TRUE(bytes == expected);
}

TEST_F(ClientRun, LargerObjectIsUsedAsItStands)
{
    std::vector<unsigned char> before(8192, 0x5A);
    // These write major 0 and minor 1 as little-endian 16-bit fields, so the version check passes
    // without initialisation.
    put16(before, 0, 0);
    put16(before, 2, 1);
    // current_slot is 1, so this publish goes to slot 0.
    before[CURRENT_SLOT_AT] = 1;
    write_segment(before);

    const program_result result = run({"xv", "9"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, ok_line());
    const std::vector<unsigned char> after = read_segment();
    ASSERT_EQ(after.size(), 8192u);
    EXPECT_EQ(after[CURRENT_SLOT_AT], 0);
    EXPECT_EQ(le32(after, slot_at(0) + pid_in_slot(0)), 9u);
    // Only the first page is mapped, so the second page must keep its 0x5A bytes, like the rest of
    // the first page.
    for (std::size_t i = slot_at(0) + 16; i < after.size(); ++i)
        ASSERT_EQ(after[i], before[i]) << "byte " << i;
}

TEST_F(ClientRun, ForeignMajorVersionIsRefusedAndUnlinked)
{
    // Only the major is changed to 2, with minor 0. The failed version check sets EINVAL (22), and
    // the release step unlinks the object.
    std::vector<unsigned char> foreign = fresh_segment_bytes();
    put16(foreign, 0, 2);
    put16(foreign, 2, 0);
    write_segment(foreign);

    const program_result result = run({"xv", "1"});
    EXPECT_EQ(result.status, 22);
    EXPECT_EQ(result.err, name + " [error]: shared memory '/framebus' version mismatch. "
                                 "Shared memory version 2.0  plugin version 0.1\n");
    EXPECT_FALSE(segment_exists());

    // With the object gone, the next run creates and initialises a fresh one.
    const program_result next = run({"xv", "1"});
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(next.err, initiate_line() + ok_line());
}

// An object another user owns cannot be unlinked by us (sticky /dev/shm); the
// exit status must still name the version mismatch, not the failed unlink.
TEST_F(ClientRun, FailedUnlinkKeepsTheRealCause)
{
    std::vector<unsigned char> foreign = fresh_segment_bytes();
    // Only the major is set; the fresh bytes keep minor 1, hence 2.1 in the message.
    put16(foreign, 0, 2);
    // Mode 0666 lets the other user open and map the object. It is still ours, so that user cannot
    // unlink it from the sticky /dev/shm.
    write_segment(foreign, 0666);
    const uid_t nobody = 65534;
    const program_result result = run_program(client_for_everyone(), client, {"xv", "1"}, nobody);
    EXPECT_EQ(result.status, 22) << result.err;
    EXPECT_EQ(result.err, name + " [error]: shared memory '/framebus' version mismatch. "
                                 "Shared memory version 2.1  plugin version 0.1\n");
    // The unlink failed, yet the status is still EINVAL, because framebus_release restores errno.
    EXPECT_TRUE(segment_exists());
}

TEST_F(ClientRun, OtherMinorVersionIsAcceptedWithAWarning)
{
    std::vector<unsigned char> minor3 = fresh_segment_bytes();
    // Minor 3 with major 0 passes with a warning; le16 at offset 2 shows the header is not
    // rewritten.
    put16(minor3, 2, 3);
    write_segment(minor3);

    const program_result result = run({"xv", "77"});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, name + " [warn]: shared memory '/framebus' version mismatch. "
                                 "Shared memory version 0.3 <> plugin version 0.1\n");
    const std::vector<unsigned char> bytes = read_segment();
    EXPECT_EQ(le16(bytes, 2), 3);
    EXPECT_EQ(bytes[CURRENT_SLOT_AT], 1);
    EXPECT_EQ(le32(bytes, slot_at(1) + pid_in_slot(0)), 77u);
}

// Another user's object that we may not write: the open fails, its errno is
// the status and there is nothing to release, so the object stays.
TEST_F(ClientRun, ObjectThatCannotBeOpenedIsReportedAndLeftAlone)
{
    const std::vector<unsigned char> theirs = fresh_segment_bytes();
    // Mode 0644 gives the other user read access only. shm_open asks for O_RDWR, so it fails, and
    // segment_fd stays negative.
    write_segment(theirs, 0644);
    const program_result result = run_program(client_for_everyone(), client, {"xv", "1"}, 65534);
    EXPECT_EQ(result.status, EACCES);
    EXPECT_EQ(result.err, name + " [error]: failed to create shared memory object '/framebus': "
                                 "Permission denied\n");
    EXPECT_TRUE(read_segment() == theirs);
}

// The update message on the wire, as the consumer stand-in records it.
TEST_F(ClientRun, UpdateMessageReachesTheWireWithItsFields)
{
    // The display is opened only to learn the root window id for the expected text.
    Display *display = XOpenDisplay(":0");
    ASSERT_NE(display, nullptr);
    const Window root = DefaultRootWindow(display);
    XCloseDisplay(display);

    // The consumer is started with --count 2, and each client run below produces two lines from
    // it: the message and the segment contents.
    running_program watcher = running_program::start(consumer, {"--count", "2"});
    bool ok = false;
    // Waiting for ready before the client runs means no message can be missed.
    ASSERT_EQ(watcher.read_line(10000, &ok), "framebus-consumer: ready");

    char root_text[32];
    std::snprintf(root_text, sizeof root_text, "0x%lx", root);
    // The message line is the same for both runs; only the segment line that follows carries the
    // update.
    const std::string message_line = std::string("framebus-consumer: \"_KOVAN_FRAMEBUS_UPDATE\" to window ") +
                                      root_text + " (root), propagate False, event mask 0x0, window " +
                                      root_text + ", format 32, data 1 0 0 0 0";

    const int64_t before = now_us();
    ASSERT_EQ(run({"xv", "10", "20", "30"}).status, 0);
    const int64_t after = now_us();
    EXPECT_EQ(watcher.read_line(10000, &ok), message_line);
    long long stamp = 0;
    const std::string first = watcher.read_line(10000, &ok);
    char pids[64] = "";
    // Both conversions must match. The %63[0-9 ] width keeps the PID list inside the 64-byte
    // buffer.
    ASSERT_EQ(std::sscanf(first.c_str(),
                          "framebus-consumer: segment '/framebus' version 0.1, current slot 1: "
                          "timestamp %lld us, count 3, pids %63[0-9 ]",
                          &stamp, pids),
              2)
        << first;
    EXPECT_STREQ(pids, "10 20 30");
    EXPECT_GE(stamp, before);
    EXPECT_LE(stamp, after);

    // A leading plus is accepted. The slot alternates to 0, and the timestamp is not checked here,
    // so only the tail is compared.
    ASSERT_EQ(run({"xv", "-1", "+4"}).status, 0);
    EXPECT_EQ(watcher.read_line(10000, &ok), message_line);
    const std::string second = watcher.read_line(10000, &ok);
    EXPECT_NE(second.find("current slot 0: "), std::string::npos) << second;
    const std::string tail = ", count 2, pids 4294967295 4";
    EXPECT_TRUE(second.size() > tail.size() && second.compare(second.size() - tail.size(), tail.size(), tail) == 0)
        << second;
    // After its two updates the consumer is expected to end by itself with status 0.
    EXPECT_EQ(watcher.wait(), 0);
}

} // namespace
