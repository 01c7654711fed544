// orbita under a real X server with a window manager, in the sandbox, loading
// test QML from the real entry path; started directly, or through the launch
// server when the run is so set (ORBITA_LAUNCH=kvlaunch): either way it must
// behave the same.
#include "launch_server.h"
#include "orbita_process.h"
#include "x_windows.h"

#include "../../tests/support/sandbox_guard.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QString>
#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>

#include <cstdlib>
#include <ostream>
#include <set>
#include <thread>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

const fs::path entry_file = "/opt/orbita/qml/orbita/main.qml";
const std::vector<std::string> normal_teardown{"view destroyed", "application destroyed"};

// Through the server, one server for the whole run.
std::unique_ptr<LaunchServer> server;

class ServerForTheRun : public ::testing::Environment
{
public:
    void SetUp() override
    {
        if (through_server())
            server.reset(new LaunchServer(qt_environment(), {"--verbose"}));
    }
    void TearDown() override { server.reset(); }
};

[[maybe_unused]] ::testing::Environment *const server_for_the_run =
    ::testing::AddGlobalTestEnvironment(new ServerForTheRun);

// Through the server: until it has prepared a process other than the
// given ones (one that was prepared with the entry file as it is now).
void await_another_prepared(const std::set<pid_t> &known)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(300);
    while (server && std::chrono::steady_clock::now() < deadline) {
        for (pid_t pid : server->prepared())
            if (!known.count(pid))
                return;
        std::this_thread::sleep_for(20ms);
    }
}

class Orbita : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        static const char *const fixed_paths[] = {"/opt/orbita/qml/orbita", nullptr};
        require_sandbox(fixed_paths);
    }

    // Lays a test QML file of ours where orbita loads its user interface.
    static void install(const char *fixture)
    {
        fs::copy_file(fs::path(QML_FIXTURES) / fixture, entry_file, fs::copy_options::overwrite_existing);
    }

    void TearDown() override { fs::remove(entry_file); }
};

// The event loop's result, however the QML asks for it, is the exit status,
// and the view goes before the application.
struct ExitCase {
    std::vector<std::string> args;
    int status;
};

void PrintTo(const ExitCase &c, std::ostream *out)
{
    *out << "orbita";
    for (const auto &arg : c.args)
        *out << ' ' << arg;
    *out << " -> " << c.status;
}

class OrbitaExit : public Orbita, public ::testing::WithParamInterface<ExitCase>
{
};

TEST_P(OrbitaExit, StatusIsTheEventLoopResult)
{
    install("exit.qml");
    Outcome outcome = run_orbita(GetParam().args);
    ASSERT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.status, GetParam().status) << outcome.output;
    EXPECT_EQ(cache_trace(outcome.output), normal_teardown) << outcome.output;
}

INSTANTIATE_TEST_SUITE_P(Requests, OrbitaExit,
                         ::testing::Values(ExitCase{{"quit"}, 0}, ExitCase{{"exit", "0"}, 0},
                                           ExitCase{{"exit", "3"}, 3}, ExitCase{{"exit", "255"}, 255},
                                           // Results whose low 8 bits are 0 must not read as
                                           // success; others keep their low 8 bits.
                                           ExitCase{{"exit", "256"}, 1}, ExitCase{{"exit", "512"}, 1},
                                           ExitCase{{"exit", "-256"}, 1},
                                           ExitCase{{"exit", "65536"}, 1},
                                           ExitCase{{"exit", "257"}, 1}, ExitCase{{"exit", "-1"}, 255},
                                           ExitCase{{"exit-at-load", "256"}, 1},
                                           // Asked during loading, before the event loop runs.
                                           ExitCase{{"quit-at-load"}, 0},
                                           ExitCase{{"exit-at-load", "7"}, 7}));

// Each start is a process of its own with its own application and view,
// however many come in a row (through the server: each in a freshly
// prepared process, never one used before).
TEST_F(Orbita, TenStartsInARowEachInAFreshProcess)
{
    install("exit.qml");
    std::set<pid_t> seen;
    for (int i = 0; i < 10; ++i) {
        OrbitaProcess orbita({"quit"});
        const pid_t program = orbita.program_pid();
        Outcome outcome = orbita.wait();
        ASSERT_TRUE(outcome.exited && outcome.status == 0) << outcome.output;
        EXPECT_EQ(cache_trace(outcome.output), normal_teardown) << outcome.output;
        EXPECT_TRUE(program > 0 && seen.insert(program).second) << "process " << program << " used again";
    }
}

// The entry file is read as it is when orbita starts, even by a process
// that the server prepared while another file lay there.
TEST_F(Orbita, LoadsTheEntryFileAsItIsAtTheStart)
{
    install("exit.qml");
    std::set<pid_t> used = server ? server->prepared() : std::set<pid_t>{};
    OrbitaProcess first({"exit", "3"});
    used.insert(first.program_pid());
    Outcome outcome = first.wait();
    ASSERT_TRUE(outcome.exited && outcome.status == 3) << outcome.output;
    await_another_prepared(used);

    install("arguments.qml");
    outcome = run_orbita({"exit", "3"});
    ASSERT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_NE(outcome.output.find("arguments: "), std::string::npos) << outcome.output;
}

class OrbitaArguments : public Orbita, public ::testing::WithParamInterface<std::vector<std::string>>
{
};

TEST_P(OrbitaArguments, ReachTheApplication)
{
    install("arguments.qml");
    Outcome outcome = run_orbita(GetParam());
    ASSERT_TRUE(outcome.exited && outcome.status == 0) << outcome.output;

    const std::string marker = "arguments: ";
    const auto at = outcome.output.find(marker);
    ASSERT_NE(at, std::string::npos) << outcome.output;
    const auto end = outcome.output.find('\n', at);
    const QByteArray json = QByteArray::fromStdString(outcome.output.substr(at + marker.size(), end - at - marker.size()));

    std::vector<std::string> seen;
    for (const auto &value : QJsonDocument::fromJson(json).array())
        seen.push_back(value.toString().toStdString());
    std::vector<std::string> expected{ORBITA_PATH};
    expected.insert(expected.end(), GetParam().begin(), GetParam().end());
    EXPECT_EQ(seen, expected) << outcome.output;
}

std::vector<std::string> many_arguments()
{
    std::vector<std::string> args;
    for (int i = 0; i < 64; ++i)
        args.push_back("argument-" + std::to_string(i));
    return args;
}

INSTANTIATE_TEST_SUITE_P(CommandLines, OrbitaArguments,
                         ::testing::Values(std::vector<std::string>{},
                                           std::vector<std::string>{"--view", "week", "two words", "",
                                                                    "-", "ünïcödé"},
                                           many_arguments()));

TEST_F(Orbita, MetaTypeNamesResolveWhenTheQmlLoads)
{
    install("metatypes.qml");
    Outcome outcome = run_orbita({});
    ASSERT_TRUE(outcome.exited && outcome.status == 0) << outcome.output;

    const struct {
        const char *name;
        const char *type;
    } names[] = {
        {"QOrganizerAbstractRequest::State", "QtOrganizer::QOrganizerAbstractRequest::State"},
        {"QList<QOrganizerItemId>", "QList<QtOrganizer::QOrganizerItemId>"},
        {"QList<QOrganizerCollectionId>", "QList<QtOrganizer::QOrganizerCollectionId>"},
        {"QOrganizerItemId", "QtOrganizer::QOrganizerItemId"},
        {"QOrganizerCollectionId", "QtOrganizer::QOrganizerCollectionId"},
    };
    for (const auto &entry : names) {
        const std::string line = std::string("metatype ") + entry.name + " = " + entry.type + "\n";
        EXPECT_NE(outcome.output.find(line), std::string::npos) << "missing: " << line << outcome.output;
    }
}

// Shows full screen, keeps its event loop running, and ends with status 0
// when the user closes the window.
void expect_fullscreen_until_closed(OrbitaProcess &orbita)
{
    XWindows x;
    const WindowState window = x.wait_for_fullscreen(orbita.program_pid(), 20s);
    ASSERT_NE(window.id, 0u) << "no full-screen window of orbita\n" << orbita.output();
    EXPECT_TRUE(orbita.running());

    x.ask_to_close(window.id);
    Outcome outcome = orbita.wait();
    ASSERT_TRUE(outcome.exited) << outcome.output;
    EXPECT_EQ(outcome.status, 0) << outcome.output;
    EXPECT_EQ(cache_trace(outcome.output), normal_teardown) << outcome.output;
}

TEST_F(Orbita, ShowsTheUserInterfaceFullScreen)
{
    install("fullscreen.qml");
    OrbitaProcess orbita({});
    XWindows x;
    // The root object follows the view to the screen's size.
    const std::string filled = "root fills the screen " + std::to_string(x.screen_width()) + "x" +
                               std::to_string(x.screen_height());
    EXPECT_TRUE(orbita.wait_for_output(filled, 20s)) << orbita.output();
    expect_fullscreen_until_closed(orbita);
}

TEST_F(Orbita, MissingQmlStillGivesAnEmptyFullScreenWindow)
{
    fs::remove(entry_file);
    OrbitaProcess orbita({});
    expect_fullscreen_until_closed(orbita);
}

// What the launcher does when the cache fails it: never use a missing
// object, and delete what it did get, the view first.
struct FaultCase {
    const char *fault;
    bool exits;  // with status 1; otherwise ends by SIGABRT (exception)
    const char *message;
    std::vector<std::string> trace;
};

void PrintTo(const FaultCase &c, std::ostream *out)
{
    *out << c.fault;
}

class OrbitaCacheFault : public Orbita, public ::testing::WithParamInterface<FaultCase>
{
};

TEST_P(OrbitaCacheFault, NoMissingObjectUsedAndObtainedOnesDeleted)
{
    // On 32-bit ARM an exception cannot unwind through Qt's own frames (Qt is
    // built without exceptions and the ARM unwinder needs tables for every
    // frame): it ends the process before main's owners run. Only a throw that
    // reaches main directly unwinds there.
    const char *arm = std::getenv("SANDBOX_ARM");
    if (std::string(GetParam().fault) == "show-throws" && arm && std::string(arm) == "1")
        GTEST_SKIP() << "no unwinding through Qt's frames on ARM";
    install("exit.qml");
    Outcome outcome = run_orbita({"quit"}, {std::string("KVDECLARATIVECACHE_FAULT=") + GetParam().fault});
    if (GetParam().exits) {
        ASSERT_TRUE(outcome.exited) << outcome.output;
        EXPECT_EQ(outcome.status, 1) << outcome.output;
    } else {
        EXPECT_EQ(outcome.signal, SIGABRT) << outcome.output;
    }
    EXPECT_NE(outcome.output.find(GetParam().message), std::string::npos) << outcome.output;
    EXPECT_EQ(cache_trace(outcome.output), GetParam().trace) << outcome.output;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, OrbitaCacheFault,
    ::testing::Values(
        FaultCase{"no-application", true, "orbita: the launcher cache handed out no application\n", {}},
        FaultCase{"no-view", true, "orbita: the launcher cache handed out no view\n", {"application destroyed"}},
        FaultCase{"view-throws", false, "no view to hand out", {"application destroyed"}},
        FaultCase{"show-throws", false, "view refused to show", normal_teardown}));

} // namespace
