// kydo: stand-in of the device state daemon. Loads one thermal plug-in, asks
// every registered object for its temperature at each poll and reports the level
// it falls in, and unloads the plug-in on SIGINT or SIGTERM.

#include "kydo-daemon.h"

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

volatile std::sig_atomic_t stop_requested;

void request_stop(int) { stop_requested = 1; }

[[noreturn]] void usage(const char *program, int status)
{
    std::fprintf(status ? stderr : stdout,
                 "Usage: %s [--interval MS] [--polls N] [--commands] PLUGIN\n"
                 "  --interval MS  poll every MS milliseconds (default 1000)\n"
                 "  --polls N      stop after N polls\n"
                 "  --commands     poll on each \"poll\" line of standard input instead of\n"
                 "                 a timer; \"quit\" or the end of input stops\n",
                 program);
    std::exit(status);
}

void report_registration(const std::string &event, thermal_object *object)
{
    std::printf("kydo: %s thermal object", event.c_str());
    if (event.rfind("register", 0) == 0) {
        std::printf(", levels");
        for (const thermal_level &l : object->conf->levels)
            std::printf(" [%d..%d %d/%d]", l.lower_bound, l.upper_bound, l.first_interval, l.second_interval);
    }
    std::printf("\n");
    std::fflush(stdout);
}

void poll(unsigned number)
{
    std::printf("kydo: poll %u:", number);
    if (kydo::registered_objects().empty())
        std::printf(" no thermal objects");
    for (thermal_object *object : kydo::registered_objects()) {
        kydo::Reading reading = kydo::read_temperature(*object);
        if (reading.ok)
            std::printf(" %s %d level %d;", object->conf->name, reading.temperature, reading.level);
        else
            std::printf(" %s unreadable;", object->conf->name);
    }
    std::printf("\n");
    std::fflush(stdout);
}

bool sleep_ms(long ms)
{
    timespec delay{ms / 1000, (ms % 1000) * 1000000};
    return nanosleep(&delay, nullptr) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    long interval = 1000;
    long polls = -1;
    bool commands = false;
    const char *path = nullptr;
    for (int i = 1; i < argc; ++i) {
        std::string arg = argv[i];
        if (arg == "--interval" && i + 1 < argc)
            interval = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--polls" && i + 1 < argc)
            polls = std::strtol(argv[++i], nullptr, 10);
        else if (arg == "--commands")
            commands = true;
        else if (arg == "-h" || arg == "--help")
            usage(argv[0], 0);
        else if (arg[0] != '-' && !path)
            path = argv[i];
        else
            usage(argv[0], 2);
    }
    if (!path || interval <= 0)
        usage(argv[0], 2);

    struct sigaction action = {};
    action.sa_handler = request_stop; // no SA_RESTART: a signal ends the wait at once
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    kydo::Plugin plugin(path);
    if (!plugin.loaded()) {
        std::fprintf(stderr, "kydo: cannot load %s: %s\n", path, plugin.error().c_str());
        return 1;
    }
    kydo::set_registration_observer(report_registration);
    plugin.init();

    unsigned done = 0;
    char line[64];
    while (!stop_requested && (polls < 0 || done < static_cast<unsigned long>(polls))) {
        if (commands) {
            if (!std::fgets(line, sizeof line, stdin) || std::strncmp(line, "quit", 4) == 0)
                break;
            if (std::strncmp(line, "poll", 4) != 0)
                continue;
        } else if (done > 0 && !sleep_ms(interval)) {
            continue; // woken by a signal: the loop condition decides
        }
        poll(++done);
    }

    plugin.fini();
    return 0;
}
