// The launch server and its client with a small probe program, in the
// sandbox with a real X server: a program started through the server must
// find what a direct start gives it, end the same way, and nothing it does
// may take the server or the next prepared process down.
#include "child_process.h"
#include "launch_server.h"

#include "../../tests/support/sandbox_guard.h"

#include <protocol.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <memory>
#include <ostream>
#include <set>
#include <sstream>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Searched for in a served run's standard error, to tell that the program went to a prepared
// process rather than being started directly.
const std::string launched_mark = " runs in prepared process ";
// Working directory of every run() that names none; SetUpTestSuite creates it, and the "show" case
// expects the probe to report it.
const std::string work_dir = "/tmp/work";
// Only for what hangs: under emulation, preparing a process takes long.
constexpr auto patience = 300s;

// Prepends the probe's path; e.g. {"exit", "3"} becomes {KVLAUNCH_PROBE_PATH, "exit", "3"}.
std::vector<std::string> probe(std::vector<std::string> args)
{
    args.insert(args.begin(), KVLAUNCH_PROBE_PATH);
    return args;
}

// Puts the client with --verbose in front of argv, so one argv can run both directly and through
// the server and the two runs can be compared.
std::vector<std::string> through_server(std::vector<std::string> argv)
{
    argv.insert(argv.begin(), {KVLAUNCH_PATH, "--verbose"});
    return argv;
}

// The client's PROBE_VALUE differs from the server's "server", so a probe that reports "client"
// shows that the client's environment reached it; extra entries go through qt_environment and
// replace settings of the same name.
std::vector<std::string> client_environment(const std::vector<std::string> &extra = {})
{
    std::vector<std::string> env{"PROBE_VALUE=client"};
    env.insert(env.end(), extra.begin(), extra.end());
    return qt_environment(env);
}

// The process id a probe reports, or 0.
pid_t probe_pid(const std::string &output)
{
    // Reads the number after the first "process "; atol stops at the comma, so "process 4711, main
    // run 1" gives 4711.
    const size_t at = output.find("process ");
    return at == std::string::npos ? 0 : pid_t(std::atol(output.c_str() + at + 8));
}

// Output without the lines that differ by nature between two starts: the
// probe's process id, the client's own notes and, under emulation, the
// emulator's note of a deadly signal, which the client repeats.
std::string comparable(const std::string &output)
{
    // Drops lines that start with one of the three prefixes; rfind(prefix, 0) only matches at
    // position 0, so a prefix later in a line keeps it. Every kept line ends with '\n', even a
    // last line that had none.
    std::istringstream in(output);
    std::string kept;
    for (std::string line; std::getline(in, line);)
        if (line.rfind("process ", 0) != 0 && line.rfind("kvlaunch: ", 0) != 0 && line.rfind("qemu: ", 0) != 0)
            kept += line + "\n";
    return kept;
}

// A finished run: how it ended and its two separately logged streams.
struct Finished {
    Outcome outcome;
    std::string out, err;
};

// Always separates standard error so out and err can be compared on their own; a child that hangs
// past patience is killed and comes back with exited false.
Finished run(const std::vector<std::string> &argv, const std::vector<std::string> &env, ChildOptions options = {})
{
    options.separate_errors = true;
    if (options.cwd.empty())
        options.cwd = work_dir;
    ChildProcess child(argv, env, options);
    Finished result;
    result.outcome = child.wait(patience);
    result.out = child.output();
    result.err = child.errors();
    return result;
}

// The ending and both logs, for failure messages.
std::string describe(const Finished &r)
{
    std::ostringstream text;
    text << (r.outcome.exited ? "exit " + std::to_string(r.outcome.status) : "signal " + std::to_string(r.outcome.signal))
         << "\n--- out:\n" << r.out << "--- err:\n" << r.err;
    return text.str();
}

// Until nothing listens on the socket any more (the processes of a killed
// server may take a moment to end).
bool refuses_connections(const std::string &path, std::chrono::milliseconds timeout)
{
    // Opens a fresh socket on each try. Only ECONNREFUSED counts; a connect that succeeds or fails
    // otherwise, such as ENOENT for a missing socket file, is retried after 20 ms.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Copying one byte short of the buffer leaves the zeroed last byte to end an over-long path.
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
        const bool refused = connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
                             && errno == ECONNREFUSED;
        close(fd);
        if (refused)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// Signal 0 only checks whether the pid exists; EPERM would mean it still does, so only ESRCH
// counts as gone.
bool process_gone(pid_t pid, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (kill(pid, 0) != 0 && errno == ESRCH)
            return true;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

// One server for the suite, made under an environment the clients do not
// share beyond what a prepared process needs to be the same.
class Kvlaunch : public ::testing::Test
{
protected:
    // gtest runs this once before each suite built on this fixture, and TearDownTestSuite after
    // it, so each suite has its own server in server_.
    static void SetUpTestSuite()
    {
        require_sandbox();
        // Succeeds quietly when the directory already exists.
        fs::create_directories(work_dir);
        server_ = new LaunchServer(qt_environment({"PROBE_VALUE=server"}));
    }
    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }

    // Created in SetUpTestSuite and deleted in TearDownTestSuite.
    static LaunchServer *server_;
};

LaunchServer *Kvlaunch::server_ = nullptr;

// --- Same as a direct start -------------------------------------------------

class KvlaunchSameAsDirect : public Kvlaunch, public ::testing::WithParamInterface<std::vector<std::string>>
{
};

TEST_P(KvlaunchSameAsDirect, StatusStreamsEnvironmentAndState)
{
    // A client state unlike the server's: umask, an ignored signal, its own
    // working directory, environment and standard input.
    const mode_t old_mask = umask(027);
    // The ignored SIGHUP and the umask pass to each child, direct or served; the "show" case
    // expects "ignored: 1" and "umask: 027" from the served probe, which means the client's state
    // reached it.
    std::signal(SIGHUP, SIG_IGN);
    ChildOptions options;
    options.input = "a line of input\n";
    // Both runs get the same argv, environment and input, so any difference in their logs comes
    // from the launch path.
    const Finished direct = run(probe(GetParam()), client_environment(), options);
    const Finished served = run(through_server(probe(GetParam())), client_environment(), options);
    // Restored only after both runs, so that both see the same state.
    std::signal(SIGHUP, SIG_DFL);
    umask(old_mask);

    // A served run that fell back to a direct start would pass the comparisons below; the mark
    // shows the program really went to a prepared process.
    EXPECT_NE(served.err.find(launched_mark), std::string::npos) << describe(served);
    EXPECT_EQ(served.outcome.exited, direct.outcome.exited) << describe(direct) << describe(served);
    EXPECT_EQ(served.outcome.status, direct.outcome.status) << describe(direct) << describe(served);
    EXPECT_EQ(served.outcome.signal, direct.outcome.signal) << describe(direct) << describe(served);
    EXPECT_EQ(comparable(served.out), comparable(direct.out));
    EXPECT_EQ(comparable(served.err), comparable(direct.err));
    // comparable() dropped the process lines, so the process ids are checked on their own.
    EXPECT_NE(probe_pid(served.out), probe_pid(direct.out));
    // Only "show" prints state; the served probe must report the client's values, such as
    // PROBE_VALUE=client and not the server's "server".
    if (GetParam()[0] == "show") {
        for (const char *line : {"PROBE_VALUE: client\n", "cwd: /tmp/work\n", "umask: 027\n", "ignored: 1\n",
                                 "input: a line of input\n"})
            EXPECT_NE(served.out.find(line), std::string::npos) << line << describe(served);
        // The client's notes start with "kvlaunch: " and are dropped, so the probe's single error
        // line is all that may remain.
        EXPECT_EQ(comparable(served.err), "to standard error\n");
    }
}

// Arguments with a space, an empty string, a dash, an option-like word and non-ASCII text check
// that argv arrives unchanged; the other cases cover exit statuses 0, 3 and 255, abort, and deaths
// by SIGTERM (15) and SIGKILL (9).
INSTANTIATE_TEST_SUITE_P(
    Probes, KvlaunchSameAsDirect,
    ::testing::Values(std::vector<std::string>{"show", "two words", "", "-", "--view", "ünïcödé"},
                      std::vector<std::string>{"exit", "0"}, std::vector<std::string>{"exit", "3"},
                      std::vector<std::string>{"exit", "255"}, std::vector<std::string>{"abort"},
                      std::vector<std::string>{"raise", "15"}, std::vector<std::string>{"raise", "9"}));

// --- Signals ----------------------------------------------------------------

struct SignalCase {
    int signal;
    bool exits;  // with 100 + signal; otherwise killed by the signal
};

// gtest uses this to print the case's parameter, here by its signal's name.
void PrintTo(const SignalCase &c, std::ostream *out)
{
    *out << strsignal(c.signal);
}

class KvlaunchSignals : public Kvlaunch, public ::testing::WithParamInterface<SignalCase>
{
};

TEST_P(KvlaunchSignals, ReachTheProgramAndItsEndComesBack)
{
    // The signal goes first to a direct probe, then to a client whose program runs in a prepared
    // process; both must end alike.
    for (bool served : {false, true}) {
        const auto argv = served ? through_server(probe({"wait"})) : probe({"wait"});
        ChildOptions options;
        options.cwd = work_dir;
        ChildProcess client(argv, client_environment(), options);
        // The probe prints "waiting" only after installing its handlers, so a signal sent after
        // this reaches a handler rather than the default action.
        ASSERT_TRUE(client.wait_for_output("waiting", patience)) << client.output();
        // Sent to the client's pid: directly that is the probe itself; served, the probe only sees
        // the signal if the client passes it on.
        kill(client.pid(), GetParam().signal);
        const Outcome outcome = client.wait(30s);
        const std::string how = served ? "through the server\n" : "directly\n";
        // SIGUSR1 and SIGUSR2 have handlers that exit with 100 + the signal, e.g. 110 where
        // SIGUSR1 is 10; the others keep their default action and kill the probe.
        if (GetParam().exits) {
            ASSERT_TRUE(outcome.exited) << how << outcome.output;
            EXPECT_EQ(outcome.status, 100 + GetParam().signal) << how << outcome.output;
        } else {
            EXPECT_EQ(outcome.signal, GetParam().signal) << how << outcome.output;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, KvlaunchSignals,
                         ::testing::Values(SignalCase{SIGTERM, false}, SignalCase{SIGINT, false},
                                           SignalCase{SIGHUP, false}, SignalCase{SIGQUIT, false},
                                           SignalCase{SIGUSR1, true}, SignalCase{SIGUSR2, true}));

// --- The server outlives what it launches -----------------------------------

TEST_F(Kvlaunch, CrashAndHangLeaveTheServerAndTheNextProcess)
{
    // Standard error goes to a log of its own so that probe_pid reads standard output without the
    // client's notes.
    ChildOptions options;
    options.cwd = work_dir;
    options.separate_errors = true;
    ChildProcess hanging(through_server(probe({"wait"})), client_environment(), options);
    ASSERT_TRUE(hanging.wait_for_output("waiting", patience)) << hanging.output() << hanging.errors();
    // The hung program's own pid, taken from its first line.
    const pid_t hung = probe_pid(hanging.output());
    ASSERT_GT(hung, 0);

    // While one program hangs, a crash and then a normal exit through the same server must still
    // end as direct starts would.
    const Finished crashed = run(through_server(probe({"abort"})), client_environment());
    EXPECT_EQ(crashed.outcome.signal, SIGABRT) << describe(crashed);
    const Finished next = run(through_server(probe({"exit", "7"})), client_environment());
    EXPECT_NE(next.err.find(launched_mark), std::string::npos) << describe(next);
    EXPECT_TRUE(next.outcome.exited && next.outcome.status == 7) << describe(next);

    // A client killed outright takes its program with it.
    kill(hanging.pid(), SIGKILL);
    // Reaps the killed client; its Outcome is not needed.
    hanging.wait();
    // The probe is not the test's child and cannot be waited for, so process_gone polls for it
    // instead.
    EXPECT_TRUE(process_gone(hung, 10s));
    EXPECT_TRUE(server_->running()) << server_->log();
    const Finished after = run(through_server(probe({"exit", "0"})), client_environment());
    EXPECT_NE(after.err.find(launched_mark), std::string::npos) << describe(after);
}

TEST_F(Kvlaunch, TenLaunchesInARowEachGetAFreshProcess)
{
    // The server's own pid is entered first, so a program that ran in the server itself also fails
    // the insert below.
    std::set<pid_t> seen{server_->pid()};
    for (int i = 0; i < 10; ++i) {
        const Finished r = run(through_server(probe({"exit", "0"})), client_environment());
        ASSERT_NE(r.err.find(launched_mark), std::string::npos) << describe(r);
        ASSERT_TRUE(r.outcome.exited && r.outcome.status == 0) << describe(r);
        // The probe counts the runs of main in its process; "main run 1" shows that no process ran
        // a program before.
        EXPECT_NE(r.out.find(", main run 1\n"), std::string::npos) << describe(r);
        // insert gives false as its second member for a pid seen before.
        EXPECT_TRUE(seen.insert(probe_pid(r.out)).second) << "process used twice\n" << describe(r);
    }
    EXPECT_TRUE(server_->running()) << server_->log();
}

// --- Requests a prepared process cannot honour ------------------------------

struct FallbackCase {
    // name only labels the case; env holds entries added to client_environment(); reason is the
    // text expected after "directly: "; status is the expected exit status.
    const char *name;
    std::vector<std::string> argv;
    std::vector<std::string> env;
    const char *reason;
    int status;
};

void PrintTo(const FallbackCase &c, std::ostream *out)
{
    *out << c.name;
}

class KvlaunchFallback : public Kvlaunch, public ::testing::WithParamInterface<FallbackCase>
{
};

// Each request asks for something a prepared process cannot take on, so the client must start the
// program itself and still return its exit status.
TEST_P(KvlaunchFallback, StartsTheProgramDirectlyAndSaysWhy)
{
    ChildOptions options;
    options.separate_errors = true;
    options.cwd = work_dir;
    ChildProcess client(through_server(GetParam().argv), client_environment(GetParam().env), options);
    const Outcome outcome = client.wait(60s);
    const std::string err = client.errors();
    ASSERT_TRUE(outcome.exited) << client.output() << err;
    EXPECT_EQ(outcome.status, GetParam().status) << client.output() << err;
    // E.g. for the last case: "kvlaunch: starting /bin/sh directly: it cannot be loaded into a
    // prepared process".
    EXPECT_NE(err.find("kvlaunch: starting " + GetParam().argv[0] + " directly: " + GetParam().reason),
              std::string::npos) << err;
    // Started in place: the program has the client's process.
    if (GetParam().argv[0] == KVLAUNCH_PROBE_PATH) {
        EXPECT_EQ(probe_pid(client.output()), client.pid()) << client.output();
    }
}

// The display and Qt setting cases give the client an environment entry unlike the server's; the
// option cases pass Qt application options after the probe's own arguments, once with a separate
// value and once joined with '='; /bin/sh is no probe, so its status comes from the shell.
INSTANTIATE_TEST_SUITE_P(
    Requests, KvlaunchFallback,
    ::testing::Values(
        FallbackCase{"other display", probe({"exit", "4"}), {"DISPLAY=:9"}, "its DISPLAY differs", 4},
        FallbackCase{"Qt setting", probe({"exit", "5"}), {"QT_SCALE_FACTOR=2"}, "its QT_SCALE_FACTOR differs", 5},
        FallbackCase{"application option", probe({"exit", "6", "-platform", "offscreen"}), {},
                     "the option -platform acts when the application is constructed", 6},
        FallbackCase{"option with value", probe({"exit", "6", "--qwindowgeometry=10x10"}), {},
                     "the option --qwindowgeometry acts", 6},
        FallbackCase{"program that cannot be loaded", {"/bin/sh", "-c", "exit 3"}, {},
                     "it cannot be loaded into a prepared process", 3}));

// --- A server that is not there ---------------------------------------------

std::vector<std::string> with_socket(const std::string &path, std::vector<std::string> extra = {})
{
    // Added last, so qt_environment puts it in place of any inherited KVLAUNCH_SOCKET; a
    // LaunchServer and a client made with this environment both use path.
    extra.push_back("KVLAUNCH_SOCKET=" + path);
    return client_environment(extra);
}

struct DeadServerCase {
    const char *name;
    int server_signal;  // to the server and all its processes; 0: no server at all
    const char *message;
};

void PrintTo(const DeadServerCase &c, std::ostream *out)
{
    *out << c.name;
}

class KvlaunchDeadServer : public Kvlaunch, public ::testing::WithParamInterface<DeadServerCase>
{
};

TEST_P(KvlaunchDeadServer, GivesAClearErrorInsteadOfHanging)
{
    const std::string socket = "/tmp/dead-server.socket";
    std::unique_ptr<LaunchServer> server;
    // Three cases: with no server no socket file exists; a killed server leaves a socket nobody
    // listens on; a stopped one keeps the socket but answers nothing.
    if (GetParam().server_signal) {
        server.reset(new LaunchServer(with_socket(socket)));
        server->signal_all(GetParam().server_signal);
        if (GetParam().server_signal == SIGKILL) {
            // The killed processes take a moment to end; waiting here makes the case test a
            // refused connection rather than race the dying server.
            ASSERT_TRUE(refuses_connections(socket, 10s));
        }
    }
    // KVLAUNCH_TIMEOUT=2 replaces qt_environment's 300, so the stopped-server case gives up after
    // 2 s, as its expected message says.
    const Finished r = run(through_server(probe({"exit", "0"})), with_socket(socket, {"KVLAUNCH_TIMEOUT=2"}));
    // Status 125 is what these tests expect for every launch that fails before the program runs,
    // here as in the runtime-directory and other-user cases.
    EXPECT_TRUE(r.outcome.exited && r.outcome.status == 125) << describe(r);
    EXPECT_NE(r.err.find(std::string("kvlaunch: ") + GetParam().message), std::string::npos) << describe(r);
    EXPECT_EQ(r.out, "") << "the program ran";
    if (server)
        server->signal_all(SIGCONT);
    // A killed server leaves its socket file behind, and the "none" case expects no file at this
    // path.
    fs::remove(socket);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, KvlaunchDeadServer,
    ::testing::Values(DeadServerCase{"none", 0, "no launch server on /tmp/dead-server.socket: No such file"},
                      DeadServerCase{"killed", SIGKILL, "no launch server on /tmp/dead-server.socket: Connection refused"},
                      DeadServerCase{"stopped", SIGSTOP, "the launch server on /tmp/dead-server.socket did not answer within 2 s"}));

// The client uses a server of its own, so that killing it spares server_ for the other tests; the
// program must still get the client's signal and report its end.
TEST_F(Kvlaunch, ProgramOutlivesAServerThatDies)
{
    const std::string socket = "/tmp/dying-server.socket";
    LaunchServer dying(with_socket(socket));
    ChildOptions options;
    options.cwd = work_dir;
    ChildProcess client(through_server(probe({"wait"})), with_socket(socket), options);
    ASSERT_TRUE(client.wait_for_output("waiting", patience)) << client.output();
    // Unlike signal_all, which the dead-server cases use to reach all the server's processes, this
    // goes to the server alone, so the probe's process lives on.
    dying.signal(SIGKILL);
    kill(client.pid(), SIGUSR1);
    const Outcome outcome = client.wait(30s);
    EXPECT_TRUE(outcome.exited && outcome.status == 100 + SIGUSR1) << outcome.output;
}

// --- Who may use the server -------------------------------------------------

TEST_F(Kvlaunch, SocketIsTheUsersAlone)
{
    // The default socket lies in the XDG_RUNTIME_DIR that qt_environment sets; mode 0600 and the
    // test's uid leave other users no access.
    struct stat info;
    ASSERT_EQ(stat("/tmp/runtime/kvlaunchd.socket", &info), 0);
    EXPECT_TRUE(S_ISSOCK(info.st_mode));
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(info.st_uid, getuid());
}

// qt_environment has already replaced any inherited XDG_RUNTIME_DIR with its own, so removing that
// one entry leaves the client none.
std::vector<std::string> without_runtime_directory()
{
    std::vector<std::string> env = client_environment();
    env.erase(std::remove_if(env.begin(), env.end(),
                             [](const std::string &e) { return e.rfind("XDG_RUNTIME_DIR=", 0) == 0; }),
              env.end());
    return env;
}

TEST_F(Kvlaunch, WithoutRuntimeDirectoryUsesAPrivateDirectoryInTmp)
{
    // E.g. /tmp/kvlaunchd-0 when the tests run as root; server and client must both arrive at this
    // path.
    const std::string directory = "/tmp/kvlaunchd-" + std::to_string(getuid());
    {
        // Inside a scope, so that the server has ended before its directory is removed.
        LaunchServer server(without_runtime_directory());
        EXPECT_NE(server.log().find("listening on " + directory + "/socket"), std::string::npos) << server.log();
        struct stat info;
        ASSERT_EQ(lstat(directory.c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 0777, 0700u);
        const Finished r = run(through_server(probe({"exit", "0"})), without_runtime_directory());
        EXPECT_NE(r.err.find(launched_mark), std::string::npos) << describe(r);
    }
    fs::remove_all(directory);

    // A directory of that name that others may enter is used by neither.
    fs::create_directory(directory);
    // Set after creating the directory, since the umask may strip bits from the mode
    // create_directory uses.
    chmod(directory.c_str(), 0777);
    // Started directly rather than through LaunchServer, since its exit status and message are
    // what is checked.
    ChildProcess refused({KVLAUNCHD_PATH}, without_runtime_directory());
    const Outcome server = refused.wait(30s);
    EXPECT_TRUE(server.exited && server.status == 1) << server.output;
    EXPECT_NE(server.output.find("only the user may enter"), std::string::npos) << server.output;
    // The client must reject the same directory rather than connect through it.
    const Finished r = run(through_server(probe({"exit", "0"})), without_runtime_directory());
    EXPECT_TRUE(r.outcome.exited && r.outcome.status == 125) << describe(r);
    EXPECT_NE(r.err.find("only the user may enter"), std::string::npos) << describe(r);
    fs::remove_all(directory);
}

// Runs body as another user in a child; its exit status, or 77 when the
// test cannot switch users here.
int as_other_user(const std::function<int()> &body)
{
    // fork without exec: body runs in a copy of the test process and may use the test's objects by
    // reference; _exit skips the copy's exit handlers and gtest's.
    const pid_t child = fork();
    if (child == 0) {
        // The group comes first: once setuid has dropped root, setgid would fail.
        if (setgid(65534) != 0 || setuid(65534) != 0)
            _exit(77);
        _exit(body());
    }
    int status = 0;
    waitpid(child, &status, 0);
    // A body ended by a signal gives 128 + its number, as a shell does, so it cannot read as 0,
    // which means success here.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST_F(Kvlaunch, RefusesOtherUsers)
{
    if (getuid() != 0)
        GTEST_SKIP() << "needs root to act as another user";
    // A socket that others can reach, so that only the server's own check
    // stands in their way.
    const std::string directory = "/tmp/open";
    const std::string socket = directory + "/kvlaunchd.socket";
    fs::create_directories(directory);
    // 0755 lets the other user reach the socket inside.
    chmod(directory.c_str(), 0755);
    LaunchServer server(with_socket(socket));
    chmod(socket.c_str(), 0666);

    // The other user connects and reads one message without sending anything: 0 when that is a
    // refusal, 2 when connect fails, 3 when receive_message fails, 4 for any other answer.
    const int raw = as_other_user([&] {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, socket.c_str());
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        if (connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0)
            return 2;
        kvlaunch::Message answer;
        if (!kvlaunch::receive_message(fd, answer, 30000))
            return 3;
        return answer.type == kvlaunch::MessageType::refused ? 0 : 4;
    });
    if (raw == 77)
        GTEST_SKIP() << "cannot switch to another user here";
    EXPECT_EQ(raw, 0) << server.log();
    EXPECT_NE(server.log().find("kvlaunchd: refused process"), std::string::npos) << server.log();

    // The client, for its part, gives its environment to no other user's server.
    // The other user runs a copy in the sandbox's /tmp: the build tree may lie
    // where only its owner can reach (a checkout in /root, say).
    const std::string client_copy = "/tmp/kvlaunch-for-other-user";
    std::filesystem::copy_file(KVLAUNCH_PATH, client_copy,
                               std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(client_copy, std::filesystem::perms(0755));
    const std::string log = "/tmp/other-user.log";
    const int client = as_other_user([&] {
        std::vector<std::string> env = with_socket(socket);
        std::vector<char *> envp;
        // The sanitizers' suppression files lie in the checkout too, and a
        // runtime that cannot read them ends the program.
        for (auto &e : env)
            if (e.rfind("ASAN_OPTIONS=", 0) != 0 && e.rfind("LSAN_OPTIONS=", 0) != 0)
                envp.push_back(e.data());
        envp.push_back(nullptr);
        char *argv[] = {const_cast<char *>(client_copy.c_str()), const_cast<char *>("/bin/true"), nullptr};
        // Standard error goes to a file the test reads afterwards; the directory changes to / so
        // the client does not start in the test's working directory.
        if (!freopen(log.c_str(), "w", stderr) || chdir("/") != 0)
            return 124;
        // execve returns only on failure; 126 here and 124 above keep such failures apart from the
        // client's 125.
        execve(argv[0], argv, envp.data());
        return 126;
    });
    std::ifstream text(log);
    const std::string said((std::istreambuf_iterator<char>(text)), std::istreambuf_iterator<char>());
    // 125 with "is not this user's" means the client refused the socket of a server run by the
    // test's user.
    EXPECT_EQ(client, 125) << said;
    EXPECT_NE(said.find("is not this user's"), std::string::npos) << said;

    // The server's owner can still launch through it after the refusals.
    const Finished owner = run(through_server(probe({"exit", "0"})), with_socket(socket));
    EXPECT_NE(owner.err.find(launched_mark), std::string::npos) << describe(owner);
    EXPECT_TRUE(server.running());
}

} // namespace
