// kydo: stand-in of the device state daemon. Loads one thermal plug-in, asks
// every registered object for its temperature at each poll and reports the level
// it falls in, and unloads the plug-in on SIGINT or SIGTERM.

#include "cli-args.h"
#include "kydo-daemon.h"

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

constexpr const char *program = "kydo";
// Written only by request_stop; a volatile sig_atomic_t is the type a signal handler may write and
// the main loop may read.
volatile std::sig_atomic_t stop_requested;

void request_stop(int) { stop_requested = 1; }

void print_help()
{
    std::fputs("Usage: kydo [OPTION]... PLUGIN\n"
               "Load a thermal plug-in (such as heatgauge.so), report the thermal objects it\n"
               "registers, and poll each one's temperature, naming the level it falls in.\n"
               "\n"
               "  --interval MS  poll every MS milliseconds, 1 or more (default 1000)\n"
               "  --polls N      stop after N polls, 0 or more (default: until stopped)\n"
               "  --commands     poll on each \"poll\" line of standard input instead of\n"
               "                 a timer; \"quit\" or the end of input stops\n"
               "  -h, --help     show this help and exit\n"
               "\n"
               "PLUGIN is a path: a bare name such as heatgauge.so is looked up in the\n"
               "library path, not in the current directory (write ./heatgauge.so).\n"
               "SIGINT or SIGTERM unloads the plug-in (module_fini) and ends with status 0.\n",
               stdout);
    // Help ends the program at once, before any remaining arguments are parsed.
    std::exit(0);
}

void report_registration(const std::string &event, thermal_object *object)
{
    std::printf("kydo: %s thermal object", event.c_str());
    // rfind at position 0 is a prefix test, so "unregister" events print only the name, without
    // the levels.
    if (event.rfind("register", 0) == 0) {
        std::printf(", levels");
        for (const thermal_level &l : object->conf->levels)
            std::printf(" [%d..%d %d/%d]", l.lower_bound, l.upper_bound, l.first_interval, l.second_interval);
    }
    std::printf("\n");
    std::fflush(stdout);
}

void poll(unsigned long number)
{
    // Each poll reads every registered object in registration order, and an unreadable object is
    // reported without stopping the others.
    std::printf("kydo: poll %lu:", number);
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
    // The delay is split into seconds and nanoseconds: 1500 ms gives 1 s and 500000000 ns.
    timespec delay{ms / 1000, (ms % 1000) * 1000000};
    // False when nanosleep fails or is cut short; with the handlers installed without SA_RESTART,
    // a signal cuts it short.
    return nanosleep(&delay, nullptr) == 0;
}

} // namespace

int main(int argc, char **argv)
{
    long interval = 1000;
    // -1 means no limit; the loop converts polls to unsigned only after checking that it is not
    // negative.
    long polls = -1;
    bool commands = false;
    const char *path = nullptr;
    for (int i = 1; i < argc; ++i) {
        const char *value = nullptr;
        if (cli::option(program, argc, argv, i, "--interval", value))
            interval = cli::number(program, "--interval", value, 1, LONG_MAX);
        else if (cli::option(program, argc, argv, i, "--polls", value))
            polls = cli::number(program, "--polls", value, 0, LONG_MAX);
        else if (std::strcmp(argv[i], "--commands") == 0)
            commands = true;
        else if (cli::is_help(argv[i]))
            print_help();
        else
            cli::single_operand(program, argv[i], path);
    }
    if (!path)
        cli::fail(program, "missing PLUGIN");

    struct sigaction action = {};
    action.sa_handler = request_stop; // no SA_RESTART: a signal ends the wait at once
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);

    kydo::Plugin plugin(path);
    if (!plugin.loaded()) {
        std::fprintf(stderr, "kydo: cannot load %s: %s\n", path, plugin.error().c_str());
        return 1;
    }
    // Without it nothing would ever register: polls would find no objects forever.
    if (!plugin.symbol("module_init")) {
        std::fprintf(stderr, "kydo: %s has no module_init: not a thermal plug-in\n", path);
        return 1;
    }
    // The observer is set before init so registrations made from inside module_init are reported
    // too.
    kydo::set_registration_observer(report_registration);
    plugin.init();

    unsigned long done = 0;
    char line[64];
    while (!stop_requested && (polls < 0 || done < static_cast<unsigned long>(polls))) {
        // In command mode a signal interrupts the blocking read and fgets returns null, which ends
        // the loop; a line that does not start with poll is ignored.
        if (commands) {
            if (!std::fgets(line, sizeof line, stdin) || std::strncmp(line, "quit", 4) == 0)
                break;
            if (std::strncmp(line, "poll", 4) != 0)
                continue;
        } else if (done > 0 && !sleep_ms(interval)) {
            continue; // woken by a signal: the loop condition decides
        }
        // done counts finished polls: with --polls 3, polls 1, 2 and 3 run and the loop condition
        // then ends the loop.
        poll(++done);
    }

    // fini runs on every way out of the loop: a signal, the end of input, quit or the poll count.
    plugin.fini();
    return 0;
}
