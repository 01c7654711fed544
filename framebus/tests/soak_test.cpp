// Soak: a thousand runs of the real client against one segment while the
// consumer stand-in watches. Each run waits for the consumer's account of the
// run before the next starts, so what the consumer must see is exact: every
// run's list once, in order, in the slot after the previous one, with its
// count, its PIDs and a timestamp taken during the run and never earlier than
// the previous one.
#include <gtest/gtest.h>

#include <X11/Xlib.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <sys/time.h>
#include <vector>

#include "run_program.h"
#include "sandbox_guard.h"
#include "segment_file.h"

namespace {

const std::string client = FRAMEBUS_CLIENT_PATH;
const std::string consumer = FRAMEBUS_CONSUMER_PATH;
constexpr int RUNS = 1000;
constexpr int LINE_TIMEOUT_MS = 10000;

int64_t now_us()
{
    timeval now;
    gettimeofday(&now, nullptr);
    return static_cast<int64_t>(now.tv_sec) * 1000000 + now.tv_usec;
}

struct pid_list {
    std::vector<std::string> arguments;  // "xv" and the PIDs as typed
    std::vector<uint32_t> values;        // as the segment must hold them
};

// 1 to 16 PIDs over the whole 32-bit range; some typed negative, as the
// device's strtoul wraps them, some with a sign or leading blanks.
pid_list make_list(std::mt19937 &random)
{
    pid_list list;
    list.arguments.push_back("xv");
    const int count = std::uniform_int_distribution<int>(1, 16)(random);
    for (int i = 0; i < count; ++i) {
        const uint32_t value = random();
        std::string text;
        switch (random() % 8) {
        case 0:
            text = "-" + std::to_string(static_cast<uint32_t>(0u - value));
            break;
        case 1:
            text = "+" + std::to_string(value);
            break;
        case 2:
            text = "  " + std::to_string(value);
            break;
        default:
            text = std::to_string(value);
        }
        list.arguments.push_back(text);
        list.values.push_back(value);
    }
    return list;
}

std::string segment_line(int slot, long long timestamp, const std::vector<uint32_t> &pids)
{
    std::string line = "framebus-consumer: segment '/framebus' version 0.1, current slot " +
                       std::to_string(slot) + ": timestamp " + std::to_string(timestamp) +
                       " us, count " + std::to_string(pids.size()) + ", pids";
    for (uint32_t pid : pids)
        line += " " + std::to_string(pid);
    return line;
}

TEST(Soak, ThousandRunsAllSeenOnceInOrderAndWhole)
{
    const char *private_paths[] = {"/dev/shm", "/tmp", nullptr};
    require_sandbox(private_paths);
    remove_segment();

    Display *display = XOpenDisplay(":0");
    ASSERT_NE(display, nullptr);
    char root[32];
    std::snprintf(root, sizeof root, "0x%lx", DefaultRootWindow(display));
    XCloseDisplay(display);
    const std::string message_line = std::string("framebus-consumer: \"_KOVAN_FRAMEBUS_UPDATE\" to window ") +
                                     root + " (root), propagate False, event mask 0x0, window " + root +
                                     ", format 32, data 1 0 0 0 0";
    const std::string ok_line = "framebus-client: shared memory '/framebus' is OK (version 0.1)\n";
    const std::string initiate_line = "framebus-client: initiate shared memory object '/framebus'\n";

    running_program watcher = running_program::start(consumer, {"--count", std::to_string(RUNS)});
    bool ok = false;
    ASSERT_EQ(watcher.read_line(LINE_TIMEOUT_MS, &ok), "framebus-consumer: ready");

    std::mt19937 random(20261212);
    long long previous_stamp = 0;
    pid_list previous, list;
    const auto started = std::chrono::steady_clock::now();
    for (int run = 0; run < RUNS; ++run) {
        previous = list;
        list = make_list(random);
        const int64_t before = now_us();
        const program_result result = run_program(client, client, list.arguments);
        const int64_t after = now_us();
        ASSERT_EQ(result.status, 0) << "run " << run << ": " << result.err;
        ASSERT_EQ(result.err, run == 0 ? initiate_line + ok_line : ok_line) << "run " << run;

        ASSERT_EQ(watcher.read_line(LINE_TIMEOUT_MS, &ok), message_line) << "run " << run;
        const std::string seen = watcher.read_line(LINE_TIMEOUT_MS, &ok);
        ASSERT_TRUE(ok) << "run " << run << ": the consumer stopped";
        long long stamp = -1;
        const std::size_t at = seen.find(": timestamp ");
        ASSERT_NE(at, std::string::npos) << "run " << run << ": " << seen;
        ASSERT_EQ(std::sscanf(seen.c_str() + at, ": timestamp %lld us", &stamp), 1) << seen;
        // The slot flips at every run, starting from slot 1 on a fresh segment.
        ASSERT_EQ(seen, segment_line(run % 2 == 0 ? 1 : 0, stamp, list.values)) << "run " << run;
        ASSERT_GE(stamp, before) << "run " << run;
        ASSERT_LE(stamp, after) << "run " << run;
        ASSERT_GE(stamp, previous_stamp) << "run " << run;
        previous_stamp = stamp;
    }
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    std::printf("%d runs in %.1f s (%.1f ms each)\n", RUNS, seconds, 1000 * seconds / RUNS);

    // Nothing more from the consumer, which ends by itself after the last run.
    watcher.read_line(LINE_TIMEOUT_MS, &ok);
    EXPECT_FALSE(ok) << "the consumer saw more updates than runs";
    EXPECT_EQ(watcher.wait(), 0);

    // The segment holds the last list as current and the one before in the
    // other slot, each with its count.
    const std::vector<unsigned char> bytes = read_segment();
    ASSERT_EQ(bytes.size(), 4096u);
    const int last_slot = (RUNS - 1) % 2 == 0 ? 1 : 0;
    EXPECT_EQ(bytes[CURRENT_SLOT_AT], last_slot);
    for (const auto &[slot, expected] : {std::pair{last_slot, &list}, std::pair{1 - last_slot, &previous}}) {
        EXPECT_EQ(le32(bytes, slot_at(slot) + COUNT_IN_SLOT), expected->values.size());
        for (std::size_t i = 0; i < expected->values.size(); ++i)
            EXPECT_EQ(le32(bytes, slot_at(slot) + pid_in_slot(static_cast<int>(i))), expected->values[i]);
    }
}

} // namespace
