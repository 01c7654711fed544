/*
 * Turns argc and argv into an argument_check without printing or exiting. The shape of the command
 * line is judged first: help, argument count, too many PIDs, then the section. After that each PID
 * is read in order until parse_device_pid refuses one. print_argument_outcome turns the check into
 * the command's message.
 */
#include "arguments.h"

#include <cerrno>
#include <cstring>

#include "pid_parse.h"
#include "program_name.h"
#include "segment.h"

namespace {

constexpr const char *SECTION = "xv";
// Program name, section and one argument per PID.
constexpr int MAX_ARGC = 2 + FRAMEBUS_MAX_PIDS;

// Every refusal carries EINVAL as its status and a count of 0.
argument_check refuse(argument_outcome outcome, const char *bad_pid = nullptr)
{
    return {outcome, EINVAL, 0, bad_pid};
}

} // namespace

argument_check check_arguments(int argc, char **argv, uint32_t *pids)
{
    if (argc == 2) {
        if (std::strcmp(argv[1], "-h") == 0)
            return {argument_outcome::usage, 0, 0, nullptr};
        return refuse(argument_outcome::usage);
    }
    if (argc < 2)
        return refuse(argument_outcome::usage);
    // This is checked before the section, so 17 PIDs after any section word report a too-long list
    // rather than usage.
    if (argc > MAX_ARGC)
        return refuse(argument_outcome::pid_list_too_long);
    if (std::strcmp(argv[1], SECTION) != 0)
        return refuse(argument_outcome::usage);

    // count is 1 to 16 here, since argc is 3 to 18.
    const int count = argc - 2;
    for (int i = 0; i < count; ++i) {
        if (!parse_device_pid(argv[2 + i], &pids[i]))
            return refuse(argument_outcome::invalid_pid, argv[2 + i]);
    }
    return {argument_outcome::run, 0, count, nullptr};
}

void print_usage_text(std::FILE *out)
{
    std::fprintf(out,
                 "Usage: %s {-h} | {<section> <pid> [pid [...]]}\n"
                 "   where <section> is one of\n"
                 "     xv\n",
                 program_name);
}

void print_argument_outcome(std::FILE *out, const argument_check &check)
{
    switch (check.outcome) {
    case argument_outcome::run:
        break;
    case argument_outcome::usage:
        print_usage_text(out);
        break;
    case argument_outcome::pid_list_too_long:
        std::fprintf(out, "%s [error]: pid list too long (max number of pids is %d)\n",
                     program_name, FRAMEBUS_MAX_PIDS);
        break;
    case argument_outcome::invalid_pid:
        std::fprintf(out, "%s [error]: invalid PID '%s'\n", program_name, check.bad_pid);
        break;
    }
}
