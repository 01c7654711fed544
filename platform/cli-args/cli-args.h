// Command-line reading for the stand-in daemons and tools, in the usual style:
// "--help" on standard output with status 0; an unknown option or a bad
// number is one line "PROGRAM: ..." on standard error and status 2.
#pragma once

namespace cli {

inline constexpr int usage_status = 2;

// Prints "PROGRAM: <message>" and a newline on standard error, exits with usage_status.
[[noreturn]] void fail(const char *program, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// "-h" or "--help".
bool is_help(const char *arg);

// Whether argv[i] is the option `name` with a value, as "--name VALUE" or
// "--name=VALUE". On a match `value` is set and `i` left on the last word
// used; a missing value is a usage error.
bool option(const char *program, int argc, char **argv, int &i, const char *name, const char *&value);

// Refuses argv[i] when it looks like an option ("-x", "--x"; "-" alone is an
// operand): "PROGRAM: unknown option '<arg>'".
void refuse_option(const char *program, const char *arg);

// Takes `arg` as the program's one operand, into `operand`: an argument that
// looks like an option, or a second operand, is a usage error.
void single_operand(const char *program, const char *arg, const char *&operand);

// `text` as a decimal integer in [min, max], and nothing else: no blanks, no
// "+", a "-" only when min is negative, no trailing characters, no overflow.
// Anything else is the usage error "PROGRAM: invalid number for WHAT: 'TEXT'".
long number(const char *program, const char *what, const char *text, long min, long max);

// `text` as a finite decimal number (digits, at most one ".") in [min, max];
// errors as for number().
double decimal(const char *program, const char *what, const char *text, double min, double max);

} // namespace cli
