/*
 * Command-line helpers that report a usage error on stderr as "program: message" and exit with
 * usage_status. option matches "name=value" or "name value", moving i past a value it takes from
 * the next argument. single_operand allows one non-option argument. number and decimal check the
 * text strictly before converting it, and hold the result to an inclusive range.
 */
#include "cli-args.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace cli {

// Never returns: it prints the message with a trailing newline, then exits with usage_status.
void fail(const char *program, const char *format, ...)
{
    std::fprintf(stderr, "%s: ", program);
    va_list args;
    va_start(args, format);
    std::vfprintf(stderr, format, args);
    va_end(args);
    std::fputc('\n', stderr);
    std::exit(usage_status);
}

bool is_help(const char *arg)
{
    return std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--help") == 0;
}

bool option(const char *program, int argc, char **argv, int &i, const char *name, const char *&value)
{
    const char *arg = argv[i];
    const std::size_t length = std::strlen(name);
    // A prefix match alone is not enough: "--sizex" is rejected at the next checks, so such an
    // argument is left to other options.
    if (std::strncmp(arg, name, length) != 0)
        return false;
    if (arg[length] == '=') {
        value = arg + length + 1;
        return true;
    }
    if (arg[length] != '\0')
        return false;
    // "name" as the last argument has no value to take, which is a usage error rather than a
    // non-match.
    if (i + 1 >= argc)
        fail(program, "option '%s' needs a value", name);
    value = argv[++i];
    return true;
}

void refuse_option(const char *program, const char *arg)
{
    // A lone "-" passes, so it can serve as an operand.
    if (arg[0] == '-' && arg[1] != '\0')
        fail(program, "unknown option '%s'", arg);
}

void single_operand(const char *program, const char *arg, const char *&operand)
{
    refuse_option(program, arg);
    if (operand)
        fail(program, "unexpected argument '%s'", arg);
    operand = arg;
}

long number(const char *program, const char *what, const char *text, long min, long max)
{
    // A sign is allowed only when min is negative, so "-5" with min 0 fails here; blanks and '+',
    // which strtol would skip, fail too.
    const char *digits = text[0] == '-' && min < 0 ? text + 1 : text;
    if (!std::isdigit(static_cast<unsigned char>(digits[0])))
        fail(program, "invalid number for %s: '%s'", what, text);
    errno = 0;
    char *end = nullptr;
    const long value = std::strtol(text, &end, 10);
    // ERANGE catches overflow of long, and *end catches trailing text such as "12x".
    if (*end != '\0' || errno == ERANGE || value < min || value > max)
        fail(program, "invalid number for %s: '%s'", what, text);
    return value;
}

double decimal(const char *program, const char *what, const char *text, double min, double max)
{
    // strtod also takes blanks, signs, exponents, hexadecimal, "inf" and "nan".
    bool digit = false;
    int points = 0;
    // Only digits and dots pass, so "1e3", "-1" and " 1" fail, while ".5" and "5." are accepted.
    for (const char *c = text; *c; ++c) {
        if (std::isdigit(static_cast<unsigned char>(*c)))
            digit = true;
        else if (*c == '.')
            ++points;
        else
            fail(program, "invalid number for %s: '%s'", what, text);
    }
    if (!digit || points > 1)
        fail(program, "invalid number for %s: '%s'", what, text);
    const double value = std::strtod(text, nullptr);
    if (!std::isfinite(value) || value < min || value > max)
        fail(program, "invalid number for %s: '%s'", what, text);
    return value;
}

} // namespace cli
