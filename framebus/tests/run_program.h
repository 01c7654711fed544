// Runs a program to completion with its output captured, as a shell would,
// but with a free choice of argv[0] and, optionally, of the user it runs as.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

struct program_result {
    int status = -1;     // exit status, or 128 + signal number
    std::string out;     // standard output
    std::string err;     // standard error
};

program_result run_program(const std::string &path, const std::string &argv0,
                           const std::vector<std::string> &arguments, uid_t as_user = 0);

// Starts a program with its standard output on a pipe; reads it line by line.
struct running_program {
    pid_t pid = -1;
    int out_fd = -1;
    std::string pending;

    static running_program start(const std::string &path, const std::vector<std::string> &arguments);
    // Next line without its newline; empty with ok false at end of output or after timeout_ms.
    std::string read_line(int timeout_ms, bool *ok);
    int wait();  // exit status, as in program_result
};
