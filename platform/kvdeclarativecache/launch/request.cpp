/*
 * Turns a Request into NUL-ended text fields and back: a version mark, the umask, the blocked and
 * ignored masks, the stream bits, the argument and environment counts, program and cwd, then each
 * argument and each environment entry. decode splits the payload at every NUL, checks the mark and
 * each number against its range and the field total against the two counts, then fills the
 * request. A failed decode may leave the request partly written.
 */
#include "request.h"

#include <cerrno>
#include <cstdlib>

namespace kvlaunch {

namespace {

// NUL-separated fields after a version mark; numbers as decimal text.
constexpr const char *mark = "kvlaunch-request-1";

// Each field ends with a NUL, so an encoded payload always ends with one, as decode demands.
void put(std::string &out, const std::string &field)
{
    out += field;
    out += '\0';
}

bool parse_number(const std::string &text, uint64_t limit, uint64_t &value)
{
    // A leading '-' is refused because strtoull would accept it and wrap it to a huge value.
    if (text.empty() || text.size() > 20 || text[0] == '-')
        return false;
    char *end = nullptr;
    errno = 0;
    value = std::strtoull(text.c_str(), &end, 10);
    return errno == 0 && end == text.c_str() + text.size() && value <= limit;
}

} // namespace

std::string encode(const Request &request)
{
    std::string out;
    put(out, mark);
    put(out, std::to_string(request.umask));
    put(out, std::to_string(request.blocked));
    put(out, std::to_string(request.ignored));
    put(out, std::to_string(request.streams));
    put(out, std::to_string(request.argv.size()));
    put(out, std::to_string(request.env.size()));
    put(out, request.program);
    put(out, request.cwd);
    for (const auto &arg : request.argv)
        put(out, arg);
    for (const auto &entry : request.env)
        put(out, entry);
    return out;
}

bool decode(const std::string &payload, Request &request)
{
    if (payload.empty() || payload.back() != '\0')
        return false;
    std::vector<std::string> fields;
    for (size_t at = 0; at < payload.size();) {
        const size_t end = payload.find('\0', at);
        // With the payload ending in NUL, find never returns npos here; two NULs in a row give an
        // empty field.
        fields.emplace_back(payload, at, end - at);
        at = end + 1;
    }
    // Fields 0 to 8 are the mark through cwd; arguments and environment follow.
    constexpr size_t fixed = 9;
    uint64_t umask, argc, envc, streams;
    // Bounding argc and envc by the field count keeps fixed + argc + envc from overflowing; e.g.
    // 12 fields with argc 2 and envc 1 pass, as 9 + 2 + 1 = 12.
    if (fields.size() < fixed || fields[0] != mark || !parse_number(fields[1], 0777, umask)
        || !parse_number(fields[2], UINT64_MAX, request.blocked)
        || !parse_number(fields[3], UINT64_MAX, request.ignored) || !parse_number(fields[4], 7, streams)
        || !parse_number(fields[5], fields.size(), argc) || !parse_number(fields[6], fields.size(), envc)
        || fields.size() != fixed + argc + envc || argc == 0)
        return false;
    request.umask = uint32_t(umask);
    request.streams = uint32_t(streams);
    request.program = fields[7];
    request.cwd = fields[8];
    request.argv.assign(fields.begin() + fixed, fields.begin() + fixed + long(argc));
    request.env.assign(fields.begin() + fixed + long(argc), fields.end());
    // Program and cwd must both be absolute paths.
    if (request.program.empty() || request.program[0] != '/' || request.cwd.empty() || request.cwd[0] != '/')
        return false;
    // Each entry needs a name: an '=' present and not in first place.
    for (const auto &entry : request.env)
        if (entry.find('=') == std::string::npos || entry[0] == '=')
            return false;
    return true;
}

} // namespace kvlaunch
