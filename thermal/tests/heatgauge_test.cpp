// heatgauge.so loaded by the daemon stand-in, against sensor files at the real
// sysfs paths (inside the sandbox, where those paths are a private tmpfs).

#include "kydo-daemon.h"
#include "sandbox_guard.h"

#include <gtest/gtest.h>

#include <climits>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

// These are the plug-in's own fixed paths; inside the sandbox they lie on a private tmpfs that the
// tests create and remove freely.
const std::string zone_dir = "/sys/devices/virtual/thermal/thermal_zone9";
const std::string mode_path = zone_dir + "/mode";
const std::string core_path = zone_dir + "/temp";
const std::string battery_dir = "/sys/class/power_supply/battery";
const std::string battery_path = battery_dir + "/temp";

using Log = std::vector<std::pair<int, std::string>>;
using Request = int (*)(void *, temperature_callback);

void write_file(const std::string &path, const std::string &content)
{
    // The temporary stream is flushed and closed at the end of the statement, before the plug-in
    // reads the file.
    std::ofstream(path) << content;
}

std::string read_file(const std::string &path)
{
    std::ifstream in(path);
    // A file that cannot be opened reads as an empty string.
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void remove_tree(const std::string &dir)
{
    // Only the two file names the tests create are unlinked, so the rmdir fails if anything else
    // is left inside; all errors are ignored, so a missing tree is fine.
    for (const char *name : {"/mode", "/temp"})
        unlink((dir + name).c_str());
    rmdir(dir.c_str());
}

class Heatgauge : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test starts with neither sensor present, whatever an earlier test left behind.
        remove_tree(zone_dir);
        remove_tree(battery_dir);
        kydo::set_log_sink([this](int level, const std::string &text) { log.emplace_back(level, text); });
        kydo::set_registration_observer(
            [this](const std::string &event, thermal_object *) { events.push_back(event); });
        // Registration answers 0 unless a test says otherwise, since one test makes it fail.
        kydo::set_registration_result(0);
    }

    void TearDown() override
    {
        plugin.reset(); // dlclose: the next test loads a fresh copy
        // Both sinks capture this fixture, so they are cleared before it goes away.
        kydo::set_log_sink(nullptr);
        kydo::set_registration_observer(nullptr);
    }

    // A null argument leaves that sensor absent; the directory is made first because write_file
    // does not create it.
    void sensors(const char *core, const char *battery)
    {
        if (core) {
            mkdir(zone_dir.c_str(), 0755);
            write_file(core_path, core);
        }
        if (battery) {
            mkdir(battery_dir.c_str(), 0755);
            write_file(battery_path, battery);
        }
    }

    void load()
    {
        plugin = std::make_unique<kydo::Plugin>(HEATGAUGE_PATH);
        ASSERT_TRUE(plugin->loaded()) << plugin->error();
    }

    Request request(const char *name)
    {
        // The symbol comes back untyped and is cast to the request signature; a missing name fails
        // the test and hands back null.
        auto function = reinterpret_cast<Request>(plugin->symbol(name));
        EXPECT_NE(function, nullptr) << name;
        return function;
    }

    std::unique_ptr<kydo::Plugin> plugin;
    Log log;
    std::vector<std::string> events;
};

// A request with a callback that records every call.
struct Answer {
    int result = -1;
    int calls = 0;
    void *context = nullptr;
    int32_t temperature = 0;
};

Answer ask(Request request)
{
    // Static because the callback is a captureless lambda that must convert to a plain function
    // pointer; it is reset on every call.
    static Answer answer;
    answer = Answer{};
    // `calls` lets a test check that the request calls back exactly once on success and never on
    // failure.
    answer.result = request(&answer, [](void *context, int32_t temperature) {
        answer.calls++;
        answer.context = context;
        answer.temperature = temperature;
    });
    return answer;
}

TEST_F(Heatgauge, LoadWithoutSensorsRegistersNothing)
{
    // Without sensor files the mode write fails first, so the core temperature is never read; the
    // battery read fails at its open, which is logged at debug level.
    load();
    plugin->init();
    EXPECT_EQ(log, (Log{
                       {7, "heatgauge.so loaded"},
                       {3, "FAILED enabling thermal sensor /sys/devices/virtual/thermal/thermal_zone9/mode"},
                       {5, "heatgauge_core: No HW support, going to sleep only mode"},
                       {7, "thermal: read of /sys/class/power_supply/battery/temp FAILED"},
                       {5, "heatgauge_battery: No HW support, going to sleep only mode"},
                   }));
    EXPECT_TRUE(events.empty());

    log.clear();
    plugin->fini();
    EXPECT_EQ(log, (Log{{7, "heatgauge.so unloaded"}}));
    EXPECT_TRUE(events.empty());
}

TEST_F(Heatgauge, LoadWithBothSensorsHandsOverBothObjects)
{
    // The battery's 250 tenths become (250 + 5) / 10 = 25 degrees, as checked below.
    sensors("45000\n", "250\n");
    load();
    plugin->init();
    EXPECT_EQ(log, (Log{{7, "heatgauge.so loaded"}}));
    EXPECT_EQ(events, (std::vector<std::string>{"register hw_core", "register hw_battery"}));
    // The mode file holds exactly the text written, with no newline.
    EXPECT_EQ(read_file(mode_path), "enabled");

    // Objects are kept in registration order, so index 0 is the core and index 1 the battery.
    const auto &objects = kydo::registered_objects();
    ASSERT_EQ(objects.size(), 2u);
    struct Expected {
        const char *name;
        const char *request;
        thermal_level levels[4];
    } expected[] = {
        {"hw_core", "kydo_hw_get_core_temperature", {{-99, 100, 60, 120}, {99, 110, 30, 60}, {109, 119, 5, 10}, {119, 200, 5, 10}}},
        {"hw_battery", "kydo_hw_get_battery_temperature", {{-99, 60, 60, 120}, {59, 65, 30, 60}, {64, 68, 5, 10}, {68, 99, 5, 10}}},
    };
    for (int i = 0; i < 2; ++i) {
        SCOPED_TRACE(expected[i].name);
        const thermal_object *object = objects[i];
        EXPECT_STREQ(object->conf->name, expected[i].name);
        // The plug-in hands both daemon words over as zero.
        EXPECT_EQ(object->daemon_words[0], 0u);
        EXPECT_EQ(object->daemon_words[1], 0u);
        // Each config's request is the exported function itself, compared by address.
        EXPECT_EQ(reinterpret_cast<void *>(object->conf->request_temperature), plugin->symbol(expected[i].request));
        for (int level = 0; level < 4; ++level) {
            const thermal_level &got = object->conf->levels[level];
            const thermal_level &want = expected[i].levels[level];
            EXPECT_EQ(got.lower_bound, want.lower_bound) << "level " << level;
            EXPECT_EQ(got.upper_bound, want.upper_bound) << "level " << level;
            EXPECT_EQ(got.first_interval, want.first_interval) << "level " << level;
            EXPECT_EQ(got.second_interval, want.second_interval) << "level " << level;
        }
    }
    // The daemon uses what it was handed: the core reports millidegrees unscaled.
    EXPECT_EQ(kydo::read_temperature(*objects[0]).temperature, 45000);
    EXPECT_EQ(kydo::read_temperature(*objects[1]).temperature, 25);

    // The pointers are kept now because the registry is empty after fini.
    thermal_object *core = objects[0];
    thermal_object *battery = objects[1];
    std::vector<thermal_object *> unregistered;
    kydo::set_registration_observer(
        [&](const std::string &event, thermal_object *object) {
            events.push_back(event);
            unregistered.push_back(object);
        });
    events.clear();
    log.clear();
    plugin->fini();
    EXPECT_EQ(events, (std::vector<std::string>{"unregister hw_core", "unregister hw_battery"}));
    // Unregistration follows the order of registration and hands back the very same objects.
    EXPECT_EQ(unregistered, (std::vector<thermal_object *>{core, battery}));
    EXPECT_EQ(log, (Log{{7, "heatgauge.so unloaded"}}));
    EXPECT_TRUE(kydo::registered_objects().empty());

    // A second unload has nothing left to unregister.
    events.clear();
    log.clear();
    // Only the unload line remains, because the first fini cleared both registered flags.
    plugin->fini();
    EXPECT_TRUE(events.empty());
    EXPECT_EQ(log, (Log{{7, "heatgauge.so unloaded"}}));
}

TEST_F(Heatgauge, CoreModeWritableButTemperatureUnreadable)
{
    // Only the directory is made: the mode write creates its file and succeeds, so the failure
    // shows at the core temperature read instead.
    mkdir(zone_dir.c_str(), 0755);
    sensors(nullptr, "300");
    load();
    plugin->init();
    EXPECT_EQ(read_file(mode_path), "enabled");
    EXPECT_EQ(log, (Log{
                       {7, "heatgauge.so loaded"},
                       {7, "thermal: read of /sys/devices/virtual/thermal/thermal_zone9/temp FAILED"},
                       {5, "heatgauge_core: No HW support, going to sleep only mode"},
                   }));
    EXPECT_EQ(events, (std::vector<std::string>{"register hw_battery"}));
    plugin->fini();
    EXPECT_EQ(events, (std::vector<std::string>{"register hw_battery", "unregister hw_battery"}));
}

TEST_F(Heatgauge, CoreModeNotWritable)
{
    sensors("50", nullptr);
    // The probe stops at the failed mode write and never reads the core temperature, so the error
    // line is all that is logged.
    mkdir(mode_path.c_str(), 0755); // a directory cannot be opened for writing
    load();
    EXPECT_EQ(request("kydo_hw_supports_core_temp")(nullptr, nullptr), 0);
    EXPECT_EQ(log, (Log{{3, "FAILED enabling thermal sensor /sys/devices/virtual/thermal/thermal_zone9/mode"}}));
    // remove_tree only unlinks files, so this directory is removed here; otherwise its rmdir of
    // the zone would fail.
    rmdir(mode_path.c_str());
}

TEST_F(Heatgauge, RegistrationFailureStillUnregistersAtUnload)
{
    sensors("50", "250");
    // The plug-in ignores the registration answer and counts both objects as registered, so fini
    // unregisters them anyway.
    kydo::set_registration_result(-1);
    load();
    plugin->init();
    plugin->fini();
    EXPECT_EQ(events, (std::vector<std::string>{"register hw_core", "register hw_battery", "unregister hw_core",
                                                "unregister hw_battery"}));
}

// Files whose write is refused at the flush: a size limit on the process,
// with SIGXFSZ ignored so that the write fails with EFBIG instead.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes)
    {
        // Only the soft limit changes; the destructor restores the saved pair.
        getrlimit(RLIMIT_FSIZE, &saved_);
        rlimit limit = saved_;
        limit.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limit);
        // Without ignoring SIGXFSZ, a write past the limit would kill the process instead of
        // failing.
        saved_handler_ = signal(SIGXFSZ, SIG_IGN);
    }
    ~FileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &saved_);
        signal(SIGXFSZ, saved_handler_);
    }
    FileSizeLimit(const FileSizeLimit &) = delete;
    FileSizeLimit &operator=(const FileSizeLimit &) = delete;

private:
    rlimit saved_{};
    void (*saved_handler_)(int) = SIG_DFL;
};

TEST_F(Heatgauge, CoreModeWriteRefusedAtFlushIsNotEnabled)
{
    // "enabled" stays in the stream's buffer until the flush, where a kernel
    // refusing the value or a full device first shows.
    const struct {
        const char *what;
        bool dev_full;  // the mode file is a link to /dev/full
        long limit;     // bytes the process may write to a file; -1: no limit
    } cases[] = {
        {"a link to /dev/full", true, -1},
        {"no byte may be written", false, 0},
        {"the write is cut short", false, 4},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Each case rebuilds both sensors from scratch and loads a fresh plug-in.
        remove_tree(zone_dir);
        remove_tree(battery_dir);
        sensors("45000", "250");
        if (c.dev_full) {
            ASSERT_EQ(symlink("/dev/full", mode_path.c_str()), 0);
        }
        log.clear();
        events.clear();
        load();
        {
            // The limit lives only for this block around init, so fini, the next case's file
            // writes and the test runner run without it.
            std::optional<FileSizeLimit> limit;
            if (c.limit >= 0)
                limit.emplace(static_cast<rlim_t>(c.limit));
            plugin->init();
        }
        // Every case ends the same way: the core is dropped with the error line, and the battery
        // still registers.
        EXPECT_EQ(log, (Log{
                           {7, "heatgauge.so loaded"},
                           {3, "FAILED enabling thermal sensor /sys/devices/virtual/thermal/thermal_zone9/mode"},
                           {5, "heatgauge_core: No HW support, going to sleep only mode"},
                       }));
        EXPECT_EQ(events, (std::vector<std::string>{"register hw_battery"}));
        plugin->fini();
        plugin.reset();
    }
}

// A test that would hang ends here, with a word on what hung.
class Watchdog {
public:
    explicit Watchdog(unsigned seconds)
    {
        // The handler is a captureless lambda converted to a plain handler; it calls only write
        // and _exit, both of which may be used inside a signal handler.
        signal(SIGALRM, [](int) {
            static const char text[] = "heatgauge blocked on a FIFO\n";
            (void)!write(2, text, sizeof text - 1);
            _exit(1);
        });
        alarm(seconds);
    }
    ~Watchdog()
    {
        alarm(0);
        signal(SIGALRM, SIG_DFL);
    }
    Watchdog(const Watchdog &) = delete;
    Watchdog &operator=(const Watchdog &) = delete;
};

TEST_F(Heatgauge, FifoInPlaceOfASensorFileNeverBlocks)
{
    // A FIFO opened for writing without a reader, or read without data, would
    // keep the daemon's thread forever; with its other end held open an open
    // alone would not. Either way it counts as a file that cannot be opened.
    const std::string core_notice = "heatgauge_core: No HW support, going to sleep only mode";
    const std::string battery_notice = "heatgauge_battery: No HW support, going to sleep only mode";
    const struct {
        const std::string &path;
        bool peer;  // the test holds the FIFO's other end open
        const char *request;
        std::pair<int, std::string> failure;
        const std::string &notice;
        const char *registered;
    } cases[] = {
        {mode_path, false, "kydo_hw_supports_core_temp", {3, "FAILED enabling thermal sensor " + mode_path},
         core_notice, "register hw_battery"},
        {mode_path, true, "kydo_hw_supports_core_temp", {3, "FAILED enabling thermal sensor " + mode_path},
         core_notice, "register hw_battery"},
        {core_path, false, "kydo_hw_get_core_temperature", {7, "thermal: read of " + core_path + " FAILED"},
         core_notice, "register hw_battery"},
        {core_path, true, "kydo_hw_get_core_temperature", {7, "thermal: read of " + core_path + " FAILED"},
         core_notice, "register hw_battery"},
        {battery_path, false, "kydo_hw_get_battery_temperature",
         {7, "thermal: read of " + battery_path + " FAILED"}, battery_notice, "register hw_core"},
        {battery_path, true, "kydo_hw_get_battery_temperature",
         {7, "thermal: read of " + battery_path + " FAILED"}, battery_notice, "register hw_core"},
    };
    // One 60-second alarm covers all six cases together; a blocked open or read ends the whole run
    // with status 1.
    Watchdog watchdog(60);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.path + (c.peer ? " with its other end open" : " alone"));
        remove_tree(zone_dir);
        remove_tree(battery_dir);
        sensors("45000", "250");
        // The regular file written by sensors is removed so that mkfifo does not find the name
        // taken; the mode path has no file, and the unlink simply fails.
        unlink(c.path.c_str());
        ASSERT_EQ(mkfifo(c.path.c_str(), 0644), 0);
        // A FIFO opened O_RDWR does not wait for another end, and O_NONBLOCK keeps reads from
        // waiting, so the test itself never blocks here.
        const int peer = c.peer ? open(c.path.c_str(), O_RDWR | O_NONBLOCK) : -1;
        // Checks that the peer was opened exactly when the case asks for one.
        ASSERT_EQ(peer < 0, !c.peer);
        log.clear();
        events.clear();

        load();
        plugin->init();
        // The FIFO's failure line comes before the notice for its sensor, while the other sensor
        // registers as usual.
        EXPECT_EQ(log, (Log{{7, "heatgauge.so loaded"}, c.failure, {5, c.notice}}));
        EXPECT_EQ(events, (std::vector<std::string>{c.registered}));

        // And so on every request.
        log.clear();
        // The probe takes no arguments and no callback, so it is called directly rather than
        // through ask.
        if (std::string(c.request) == "kydo_hw_supports_core_temp") {
            const auto probe = reinterpret_cast<int (*)()>(plugin->symbol(c.request));
            ASSERT_NE(probe, nullptr);
            EXPECT_EQ(probe(), 0);
        } else {
            const Answer answer = ask(request(c.request));
            EXPECT_EQ(answer.result, 0);
            EXPECT_EQ(answer.calls, 0);
        }
        EXPECT_EQ(log, (Log{c.failure}));

        plugin->fini();
        plugin.reset();
        // Closed only after reset, so the FIFO's other end stays held through fini.
        if (peer >= 0)
            close(peer);
    }
}

struct Reading {
    const char *file;
    int result;
    int32_t temperature;
};

// Writes each row's file content and asks the request for the temperature.
template <size_t N>
void check_readings(Request request, const std::string &path, const Reading (&table)[N])
{
    for (const Reading &row : table) {
        SCOPED_TRACE(std::string("file holds '") + row.file + "'");
        write_file(path, row.file);
        Answer answer = ask(request);
        EXPECT_EQ(answer.result, row.result);
        // A successful read calls back once and a failed one never, so `calls` must equal the
        // result, 1 or 0.
        EXPECT_EQ(answer.calls, row.result);
        if (row.result) {
            EXPECT_EQ(answer.temperature, row.temperature);
        }
    }
}

TEST_F(Heatgauge, CoreReadingsAreUnscaled)
{
    // "42 17" stops at the space. "+ 5" fails because the sign must be followed directly by a
    // digit. "2147483648" is one past INT32_MAX.
    const Reading table[] = {
        {"450\n", 1, 450},
        {"-3", 1, -3},
        {"42 17", 1, 42},
        {"  \n\t+7x", 1, 7},
        {"0", 1, 0},
        {"2147483647", 1, INT32_MAX},
        {"2147483648", 1, INT32_MAX}, // saturates, as the device does
        {"-2147483648", 1, INT32_MIN},
        {"-99999999999999999999", 1, INT32_MIN},
        {"", 0, 0},
        {"abc", 0, 0},
        {"-", 0, 0},
        {"+ 5", 0, 0},
        {"x42", 0, 0},
    };
    // The zone directory must exist for check_readings to write the file; every open then
    // succeeds, so the only failures are parses.
    sensors("0", nullptr);
    load();
    check_readings(request("kydo_hw_get_core_temperature"), core_path, table);
    EXPECT_TRUE(log.empty()) << "a failed parse is not logged";
}

TEST_F(Heatgauge, BatteryReadingsRoundToWholeDegrees)
{
    // Rounding is (raw + 5) / 10 with division truncating toward zero, so 254 gives 259 / 10 = 25
    // and 255 gives 26. On the negative side, -14 gives -9 / 10 = 0, -15 gives -1 and -25 gives
    // -2. -2147483648 gives -2147483643 / 10 = -214748364, and 99999999999 is first clamped to
    // INT32_MAX by the parse.
    const Reading table[] = {
        {"253", 1, 25},
        {"254", 1, 25},
        {"255", 1, 26},
        {"0", 1, 0},
        {"-4", 1, 0},
        {"-14", 1, 0},
        {"-15", 1, -1},
        {"-24", 1, -1},
        {"-25", 1, -2},
        {"2147483642", 1, 214748364},
        {"2147483643", 1, 214748364}, // adding 5 leaves the 32-bit range
        {"2147483647", 1, 214748365},
        {"99999999999", 1, 214748365},
        {"-2147483648", 1, -214748364},
        {"warm", 0, 0},
    };
    sensors(nullptr, "0");
    load();
    check_readings(request("kydo_hw_get_battery_temperature"), battery_path, table);
}

TEST_F(Heatgauge, RequestsHandBackTheContextAndReadAfreshEachTime)
{
    sensors("40", "400");
    load();
    Request core = request("kydo_hw_get_core_temperature");
    Request battery = request("kydo_hw_get_battery_temperature");

    int marker;
    // `seen` is static because the callback is a captureless lambda converted to a function
    // pointer.
    static void *seen;
    auto keep_context = [](void *context, int32_t) { seen = context; };
    EXPECT_EQ(core(&marker, keep_context), 1);
    EXPECT_EQ(seen, &marker);
    // Any pointer serves as context; the request hands it back untouched.
    EXPECT_EQ(battery(&log, keep_context), 1);
    EXPECT_EQ(seen, &log);

    // The files are rewritten after the first reads, so the new values show each request reads the
    // file again: 410 tenths gives (410 + 5) / 10 = 41.
    write_file(core_path, "41");
    write_file(battery_path, "410");
    EXPECT_EQ(ask(core).temperature, 41);
    EXPECT_EQ(ask(battery).temperature, 41);
}

TEST_F(Heatgauge, NullCallbackOnlyReportsTheRead)
{
    sensors("40", "400");
    load();
    EXPECT_EQ(request("kydo_hw_get_core_temperature")(nullptr, nullptr), 1);
    EXPECT_EQ(request("kydo_hw_get_battery_temperature")(nullptr, nullptr), 1);
    EXPECT_EQ(request("kydo_hw_supports_battery_temp")(nullptr, nullptr), 1);
    remove_tree(zone_dir);
    remove_tree(battery_dir);
    // With both trees gone the opens fail, and each failure is logged once at debug level.
    EXPECT_EQ(request("kydo_hw_get_core_temperature")(nullptr, nullptr), 0);
    EXPECT_EQ(request("kydo_hw_get_battery_temperature")(nullptr, nullptr), 0);
    EXPECT_EQ(log, (Log{
                       {7, "thermal: read of /sys/devices/virtual/thermal/thermal_zone9/temp FAILED"},
                       {7, "thermal: read of /sys/class/power_supply/battery/temp FAILED"},
                   }));
}

TEST(DaemonLevels, HotterLevelWinsAtASharedBound)
{
    thermal_object_config core = {"hw_core",
                                  {{-99, 100, 60, 120}, {99, 110, 30, 60}, {109, 119, 5, 10}, {119, 200, 5, 10}},
                                  nullptr};
    // Each pair is a temperature and the level expected for it. At 99 both level 0 (up to 100) and
    // level 1 (from 99) match, and the hotter one, 1, is picked. Below -99 the answer stays 0, and
    // above 200 it stays 3.
    const std::pair<int, int> table[] = {{-500, 0}, {-99, 0}, {98, 0}, {99, 1}, {100, 1}, {109, 2},
                                         {118, 2},  {119, 3}, {200, 3}, {201, 3}};
    for (auto [temperature, level] : table)
        EXPECT_EQ(kydo::pick_level(core, temperature), level) << temperature;
}

} // namespace

int main(int argc, char **argv)
{
    // The list is null-terminated for require_sandbox, and both parent directories must be on
    // tmpfs.
    const char *const fixed_paths[] = {"/sys/devices/virtual/thermal", "/sys/class/power_supply", nullptr};
    // This runs before any test, so outside the sandbox the process exits with status 2 before a
    // single fixed path is written.
    require_sandbox(fixed_paths);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
