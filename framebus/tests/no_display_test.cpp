// Without an X server on ":0" nobody can be told of an update, so the client
// fails with EIO, silently, after opening (and if need be initialising) the
// segment, which it leaves named and unchanged otherwise.
#include <gtest/gtest.h>

#include <X11/Xlib.h>

#include "run_program.h"
#include "sandbox_guard.h"
#include "segment_file.h"

namespace {

TEST(NoDisplay, StatusFiveSegmentInitialisedButNotUpdated)
{
    const char *private_paths[] = {"/dev/shm", "/tmp", nullptr};
    require_sandbox(private_paths);
    Display *display = XOpenDisplay(":0");
    ASSERT_EQ(display, nullptr) << "this test needs a sandbox without an X server";

    remove_segment();
    program_result result = run_program(FRAMEBUS_CLIENT_PATH, "framebus-client", {"xv", "1", "2"});
    EXPECT_EQ(result.status, 5);
    EXPECT_EQ(result.err, "framebus-client: initiate shared memory object '/framebus'\n"
                          "framebus-client: shared memory '/framebus' is OK (version 0.1)\n");
    EXPECT_TRUE(read_segment() == fresh_segment_bytes());

    std::vector<unsigned char> updated = fresh_segment_bytes();
    updated[CURRENT_SLOT_AT] = 1;
    put32(updated, slot_at(1) + COUNT_IN_SLOT, 1);
    put32(updated, slot_at(1) + pid_in_slot(0), 1234);
    write_segment(updated);
    result = run_program(FRAMEBUS_CLIENT_PATH, "framebus-client", {"xv", "9"});
    EXPECT_EQ(result.status, 5);
    EXPECT_EQ(result.err, "framebus-client: shared memory '/framebus' is OK (version 0.1)\n");
    EXPECT_TRUE(read_segment() == updated);
}

} // namespace
