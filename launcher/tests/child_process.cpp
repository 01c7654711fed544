/*
 * Starts a test program with posix_spawn and sends its standard output, and its standard error
 * unless that goes to a separate log, to log files under /tmp named for the test process and a
 * counter. Each ChildProcess then polls the child with non-blocking waitpid. The first call that
 * reaps it records the wait status, so wait() and the destructor neither reap twice nor signal a
 * process that has ended. The logs are read back from disk, so output() can be polled while the
 * child still writes. qt_environment builds the environment for such children: the test's own
 * variables, minus those its Qt settings replace, followed by those settings.
 */
#include "child_process.h"

#include <algorithm>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <spawn.h>
#include <stdexcept>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// The test process's own environment, which qt_environment copies entry by entry.
extern char **environ;

namespace {

using namespace std::chrono_literals;

// The part before the first '='; an entry without '=' is its own name, since find gives npos and
// substr then takes the whole string.
std::string name_of(const std::string &entry)
{
    return entry.substr(0, entry.find('='));
}

// The pointers point into the strings' buffers, so the strings must outlive the result and must
// not change meanwhile; the trailing null ends the array as the exec family requires.
std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> result;
    for (auto &s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

// A missing or unreadable file gives an empty string, not an error.
std::string contents(const std::string &path)
{
    std::ifstream log(path);
    std::ostringstream text;
    text << log.rdbuf();
    return text.str();
}

} // namespace

std::vector<std::string> qt_environment(const std::vector<std::string> &extra)
{
    // Qt's caches and run-time files stay in the sandbox's private /tmp; the
    // tests lay one file after another at the same path, so compiled QML is
    // not cached across runs.
    std::vector<std::string> settings{"KVDECLARATIVECACHE_TEST=1", "QT_QPA_PLATFORM=xcb",
                                      "HOME=/tmp/home",            "XDG_RUNTIME_DIR=/tmp/runtime",
                                      "LC_ALL=C.UTF-8",            "QML_DISABLE_DISK_CACHE=1",
                                      // Under emulation a prepared process takes long to prepare.
                                      "KVLAUNCH_TIMEOUT=300"};
#ifdef __SANITIZE_ADDRESS__
    // Mesa's GL driver is unloaded at exit while it still holds allocations,
    // so its leak reports cannot be attributed or suppressed; the sanitized
    // build draws with Qt Quick's software renderer instead.
    settings.emplace_back("QT_QUICK_BACKEND=software");
#endif
    // Each extra entry first removes any setting of the same name and then is appended; e.g.
    // "KVLAUNCH_TIMEOUT=2" drops "KVLAUNCH_TIMEOUT=300", while "PROBE_VALUE=client" is simply
    // added.
    for (const auto &entry : extra) {
        settings.erase(std::remove_if(settings.begin(), settings.end(),
                                      [&](const std::string &s) { return name_of(s) == name_of(entry); }),
                       settings.end());
        settings.push_back(entry);
    }
    // Called on every use; when the directory already exists mkdir fails, and that result is
    // ignored.
    mkdir("/tmp/runtime", 0700);

    std::vector<std::string> env;
    for (char **entry = environ; *entry; ++entry) {
        std::string inherited = *entry;
        // System libraries under Qt read strings in ways the strict checks
        // misjudge; see the suppression file for the one case.
        if (name_of(inherited) == "ASAN_OPTIONS")
            inherited += ":suppressions=" ASAN_SUPPRESSIONS;
        // An inherited variable that a setting names is dropped, so each name appears once and the
        // setting's value wins.
        const bool replaced = std::any_of(settings.begin(), settings.end(), [&](const std::string &setting) {
            return name_of(setting) == name_of(inherited);
        });
        if (!replaced)
            env.push_back(inherited);
    }
    // Settings come after the inherited entries, which keeps the extra entries last.
    env.insert(env.end(), settings.begin(), settings.end());
    return env;
}

ChildProcess::ChildProcess(const std::vector<std::string> &argv_in, const std::vector<std::string> &env_in,
                           const ChildOptions &options)
{
    // Counts the children this process starts, so that no two of them share log or input paths.
    static int serial = 0;
    const std::string base = "/tmp/child-" + std::to_string(getpid()) + "-" + std::to_string(++serial);
    log_path_ = base + ".log";
    std::vector<std::string> argv = argv_in;
    std::vector<std::string> envp = env_in;

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // With no input the child keeps the test's standard input.
    if (!options.input.empty()) {
        const std::string input_path = base + ".in";
        // The temporary stream is closed when this statement ends, so the file is complete before
        // the child opens it.
        std::ofstream(input_path) << options.input;
        posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, input_path.c_str(), O_RDONLY, 0);
    }
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (options.separate_errors) {
        error_path_ = base + ".err";
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, error_path_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    } else {
        // File actions run in the order they were added, so this duplicates the log opened above;
        // both streams then share one file offset and interleave.
        posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    }
    // This glibc extension changes the directory in the child only; the test's own working
    // directory stays.
    if (!options.cwd.empty())
        posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // Process group 0 makes the child lead a new group whose id is its own pid, so signals sent to
    // the test's group do not reach it.
    if (options.own_group) {
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
        posix_spawnattr_setpgroup(&attributes, 0);
    }
    // The two temporary pointer arrays last until this statement ends, which covers the
    // posix_spawn call that uses them.
    int error = posix_spawn(&pid_, argv[0].c_str(), &actions, &attributes, pointers(argv).data(),
                            pointers(envp).data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn returns its error rather than setting errno; throwing here means this object's
    // destructor never runs, so nothing is sent to pid_.
    if (error != 0)
        throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(error));
}

// A child that running() or wait() has already reaped is left alone, since by then its pid may
// belong to another process.
ChildProcess::~ChildProcess()
{
    if (!ended_) {
        kill(pid_, SIGKILL);
        // Reaping the killed child leaves no zombie behind.
        waitpid(pid_, nullptr, 0);
    }
}

// Non-blocking; the waitpid call that finds the child ended stores its status in wait_status_ for
// wait().
bool ChildProcess::running()
{
    if (!ended_ && waitpid(pid_, &wait_status_, WNOHANG) == pid_)
        ended_ = true;
    return !ended_;
}

std::string ChildProcess::output() const
{
    return contents(log_path_);
}

std::string ChildProcess::errors() const
{
    return error_path_.empty() ? std::string() : contents(error_path_);
}

// Polls every 20 ms, checking the logs before running(), so text written just before the child
// ended is still found.
bool ChildProcess::wait_for_output(const std::string &text, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if ((output() + errors()).find(text) != std::string::npos)
            return true;
        if (!running())
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

Outcome ChildProcess::wait(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    // A child still running at the deadline is killed and reaped; the returned Outcome keeps its
    // defaults (exited false, status -1, signal 0, not SIGKILL), and its output ends with a note.
    if (running()) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &wait_status_, 0);
        ended_ = true;
        Outcome outcome;
        outcome.output = output() + "\n[killed after the timeout]\n";
        return outcome;
    }
    Outcome outcome;
    outcome.exited = WIFEXITED(wait_status_);
    // A child ended by a signal gets status -1 and that signal; e.g. an abort gives exited false,
    // status -1, signal SIGABRT.
    outcome.status = outcome.exited ? WEXITSTATUS(wait_status_) : -1;
    outcome.signal = WIFSIGNALED(wait_status_) ? WTERMSIG(wait_status_) : 0;
    outcome.output = output();
    return outcome;
}
