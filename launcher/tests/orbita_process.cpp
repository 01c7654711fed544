#include "orbita_process.h"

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

extern char **environ;

namespace {

using namespace std::chrono_literals;

std::string name_of(const std::string &entry)
{
    return entry.substr(0, entry.find('='));
}

// The test's environment with the given entries put in place of any of the
// same name (the first of two same-named entries is the one a program sees).
std::vector<std::string> child_environment(const std::vector<std::string> &extra)
{
    // Qt's caches and run-time files stay in the sandbox's private /tmp; the
    // tests lay one file after another at the same path, so compiled QML is
    // not cached across runs.
    std::vector<std::string> settings{"KVDECLARATIVECACHE_TEST=1", "QT_QPA_PLATFORM=xcb",
                                      "HOME=/tmp/home",            "XDG_RUNTIME_DIR=/tmp/runtime",
                                      "LC_ALL=C.UTF-8",            "QML_DISABLE_DISK_CACHE=1"};
#ifdef __SANITIZE_ADDRESS__
    // Mesa's GL driver is unloaded at exit while it still holds allocations,
    // so its leak reports cannot be attributed or suppressed; the sanitized
    // build draws with Qt Quick's software renderer instead.
    settings.emplace_back("QT_QUICK_BACKEND=software");
#endif
    settings.insert(settings.end(), extra.begin(), extra.end());

    std::vector<std::string> env;
    for (char **entry = environ; *entry; ++entry) {
        std::string inherited = *entry;
        // System libraries under Qt read strings in ways the strict checks
        // misjudge; see the suppression file for the one case.
        if (name_of(inherited) == "ASAN_OPTIONS")
            inherited += ":suppressions=" ASAN_SUPPRESSIONS;
        const bool replaced = std::any_of(settings.begin(), settings.end(), [&](const std::string &setting) {
            return name_of(setting) == name_of(inherited);
        });
        if (!replaced)
            env.push_back(inherited);
    }
    env.insert(env.end(), settings.begin(), settings.end());
    return env;
}

std::vector<char *> pointers(std::vector<std::string> &strings)
{
    std::vector<char *> result;
    for (auto &s : strings)
        result.push_back(s.data());
    result.push_back(nullptr);
    return result;
}

} // namespace

OrbitaProcess::OrbitaProcess(const std::vector<std::string> &args, const std::vector<std::string> &env)
{
    static int serial = 0;
    log_path_ = "/tmp/orbita-" + std::to_string(++serial) + ".log";
    mkdir("/tmp/runtime", 0700);

    std::vector<std::string> argv{ORBITA_PATH};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<std::string> envp = child_environment(env);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log_path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    int error = posix_spawn(&pid_, argv[0].c_str(), &actions, nullptr, pointers(argv).data(),
                            pointers(envp).data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0)
        throw std::runtime_error(std::string("cannot start orbita: ") + std::strerror(error));
}

OrbitaProcess::~OrbitaProcess()
{
    if (!ended_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
}

bool OrbitaProcess::running()
{
    if (!ended_ && waitpid(pid_, &wait_status_, WNOHANG) == pid_)
        ended_ = true;
    return !ended_;
}

std::string OrbitaProcess::output() const
{
    std::ifstream log(log_path_);
    std::ostringstream text;
    text << log.rdbuf();
    return text.str();
}

bool OrbitaProcess::wait_for_output(const std::string &text, std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (output().find(text) != std::string::npos)
            return true;
        if (!running())
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return false;
}

Outcome OrbitaProcess::wait(std::chrono::milliseconds timeout)
{
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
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
    outcome.status = outcome.exited ? WEXITSTATUS(wait_status_) : -1;
    outcome.signal = WIFSIGNALED(wait_status_) ? WTERMSIG(wait_status_) : 0;
    outcome.output = output();
    return outcome;
}

Outcome run_orbita(const std::vector<std::string> &args, const std::vector<std::string> &env)
{
    return OrbitaProcess(args, env).wait();
}

std::vector<std::string> cache_trace(const std::string &output)
{
    static const std::string prefix = "kvdeclarativecache: ";
    std::vector<std::string> lines;
    std::istringstream text(output);
    for (std::string line; std::getline(text, line);)
        if (line.compare(0, prefix.size(), prefix) == 0)
            lines.push_back(line.substr(prefix.size()));
    return lines;
}
