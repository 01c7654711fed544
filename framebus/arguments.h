// The command line's rules, apart from their effect: checking the arguments
// touches nothing and ends nothing, so the whole table can be exercised in one
// process; the command prints the outcome and exits with its status.
#pragma once

#include <cstdint>
#include <cstdio>

enum class argument_outcome {
    run,                // "xv" and 1 to 16 valid PIDs
    usage,              // "-h", or a command line of the wrong shape
    pid_list_too_long,  // more PIDs than a slot holds
    invalid_pid,        // a PID argument strtoul would not take whole
};

struct argument_check {
    argument_outcome outcome;
    int status;            // exit status for every outcome but run
    int count;             // PIDs stored in the list, for run
    const char *bad_pid;   // the first invalid PID argument, for invalid_pid
};

// Checks the arguments in the command's order and fills pids (room for 16)
// with the values of the valid ones.
argument_check check_arguments(int argc, char **argv, uint32_t *pids);

// Prints what the command prints for an outcome other than run.
void print_argument_outcome(std::FILE *out, const argument_check &check);

void print_usage_text(std::FILE *out);
