// The whole command-line table: an argv built from the input (arguments
// separated by NUL bytes, the first one argv[0]) must give the outcome, exit
// status, message and PID list that the command's rules, modelled here
// independently, call for.
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "arguments.h"
#include "device_strtoul.h"
#include "program_name.h"

namespace {

constexpr const char *DEFAULT_NAME = "framebus-client";

// status and message are compared only when run is false; pids is compared only when it is true.
struct expected_outcome {
    bool run = false;
    int status = 0;
    std::string message;          // printed when the command does not run
    std::vector<uint32_t> pids;   // the list, when it runs
};

// Works on a copy. An empty path gives "."; trailing slashes go, except for a lone "/". For
// example, "/usr/bin/" gives "bin" and "//" gives "/".
std::string posix_basename(std::string path)
{
    if (path.empty())
        return ".";
    while (path.size() > 1 && path.back() == '/')
        path.pop_back();
    const std::size_t slash = path.rfind('/');
    if (path == "/" || slash == std::string::npos)
        return path;
    return path.substr(slash + 1);
}

// Restates the rules in terms of strings and device_strtoul, without calling check_arguments, so a
// divergence on either side shows up.
expected_outcome model(const std::vector<std::string> &args)
{
    // With no argv[0], set_program_name leaves the default name, so the model uses it too.
    const std::string name = args.empty() ? DEFAULT_NAME : posix_basename(args[0]);
    const std::string usage = "Usage: " + name + " {-h} | {<section> <pid> [pid [...]]}\n"
                              "   where <section> is one of\n"
                              "     xv\n";
    expected_outcome refused;
    refused.status = EINVAL;
    refused.message = usage;

    const std::size_t argc = args.size();
    // "-h" alone exits with status 0 and the usage text.
    if (argc == 2 && args[1] == "-h") {
        refused.status = 0;
        return refused;
    }
    // Any other two-argument line, and argc 0 or 1, is usage with EINVAL.
    if (argc <= 2)
        return refused;
    // 18 is argv[0], the section and 16 PIDs. The length is tested before the section, as the
    // command does.
    if (argc > 18) {
        refused.message = name + " [error]: pid list too long (max number of pids is 16)\n";
        return refused;
    }
    if (args[1] != "xv")
        return refused;
    expected_outcome accepted;
    accepted.run = true;
    for (std::size_t i = 2; i < argc; ++i) {
        // The first invalid PID ends the model, naming that argument exactly as given.
        const device_strtoul_result pid = device_strtoul(args[i].c_str());
        if (!pid.valid) {
            refused.message = name + " [error]: invalid PID '" + args[i] + "'\n";
            return refused;
        }
        accepted.pids.push_back(pid.value);
    }
    return accepted;
}

[[noreturn]] void fail(const char *what, const std::string &got, const std::string &wanted)
{
    std::fprintf(stderr, "%s: got\n%s\nwanted\n%s\n", what, got.c_str(), wanted.c_str());
    std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<std::string> args;
    // An empty input gives argc 0; otherwise n NUL bytes give n + 1 arguments. For example,
    // "a\0\0b" gives "a", "", "b", and a trailing NUL gives an empty last argument.
    if (size > 0) {
        const char *text = reinterpret_cast<const char *>(data);
        const char *end = text + size;
        for (const char *start = text;; ++start) {
            const char *nul = static_cast<const char *>(std::memchr(start, '\0', end - start));
            args.emplace_back(start, nul ? nul : end);
            if (!nul)
                break;
            // The loop's ++start then steps past this NUL.
            start = nul;
        }
    }
    // Each argument in a block of its own size, as the kernel lays argv out
    // closely enough that an overread would go unseen otherwise.
    std::vector<std::unique_ptr<char[]>> storage;
    std::vector<char *> argv;
    for (const std::string &arg : args) {
        storage.emplace_back(new char[arg.size() + 1]);
        std::memcpy(storage.back().get(), arg.c_str(), arg.size() + 1);
        argv.push_back(storage.back().get());
    }
    argv.push_back(nullptr);
    const int argc = static_cast<int>(args.size());

    // Reset before each run, so an argv without argv[0] keeps the default that the model assumes.
    program_name = DEFAULT_NAME;
    set_program_name(argc, argv.data());
    uint32_t pids[16];
    const argument_check check = check_arguments(argc, argv.data(), pids);

    char *printed = nullptr;
    std::size_t printed_size = 0;
    // The outcome is printed into memory, so it can be compared with the model's text byte for
    // byte.
    FILE *out = open_memstream(&printed, &printed_size);
    if (out == nullptr)
        std::abort();
    print_argument_outcome(out, check);
    std::fclose(out);
    const std::string message(printed, printed_size);
    std::free(printed);
    program_name = DEFAULT_NAME;  // it points into this run's argv[0]

    const expected_outcome expected = model(args);
    const bool runs = check.outcome == argument_outcome::run;
    // On an outcome mismatch, the report shows the refusal's printed message in place of "run".
    if (runs != expected.run)
        fail("outcome", runs ? "run" : message, expected.run ? "run" : expected.message);
    if (!runs) {
        if (check.status != expected.status)
            fail("status", std::to_string(check.status), std::to_string(expected.status));
        if (message != expected.message)
            fail("message", message, expected.message);
        return 0;
    }
    // A run must print nothing; its status field is not compared.
    if (!message.empty())
        fail("message of a run", message, "");
    if (check.count != static_cast<int>(expected.pids.size()))
        fail("count", std::to_string(check.count), std::to_string(expected.pids.size()));
    // The PIDs must match the model's in command-line order.
    for (int i = 0; i < check.count; ++i) {
        if (pids[i] != expected.pids[static_cast<std::size_t>(i)])
            fail("pid", std::to_string(pids[i]), std::to_string(expected.pids[static_cast<std::size_t>(i)]));
    }
    return 0;
}
