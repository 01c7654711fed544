// A live mirror whose configuration daemon goes away: the daemon's process,
// the ways to stop it, and what GConf holds for a key, read from outside.
#pragma once

#include "mirror_fixture.h"

#include <gio/gio.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <map>
#include <thread>

inline constexpr const char *daemon_name = "org.gnome.GConf";
inline constexpr const char *resync_prefix = "GConf: configuration daemon restarted, resynchronized ";

enum class Fault { kill, terminate, shutdown };

struct FaultCase {
    const char *name;
    Fault fault;
};

inline const FaultCase fault_cases[] = {
    {"SIGKILL", Fault::kill},
    {"SIGTERM", Fault::terminate},
    {"gconftool-2 --shutdown", Fault::shutdown},
};

class FaultTest : public MirrorTest {
protected:
    void SetUp() override
    {
        MirrorTest::SetUp();
        bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        ASSERT_NE(bus_, nullptr);
        const char *rounds = std::getenv("MIRROR_FAULT_ROUNDS");
        rounds_ = rounds ? std::atoi(rounds) : 10;
    }
    void TearDown() override
    {
        g_clear_object(&bus_);
        MirrorTest::TearDown();
    }

    // The daemon's process, 0 while nobody owns its name.
    guint32 daemon_pid()
    {
        GVariant *reply = g_dbus_connection_call_sync(
            bus_, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "GetConnectionUnixProcessID", g_variant_new("(s)", daemon_name), G_VARIANT_TYPE("(u)"),
            G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
        if (!reply)
            return 0;
        guint32 pid = 0;
        g_variant_get(reply, "(u)", &pid);
        g_variant_unref(reply);
        return pid;
    }

    void inject(Fault fault)
    {
        guint32 pid = daemon_pid();
        ASSERT_NE(pid, 0u) << "no configuration daemon to stop";
        switch (fault) {
        case Fault::kill: ASSERT_EQ(kill(pid_t(pid), SIGKILL), 0); break;
        case Fault::terminate: ASSERT_EQ(kill(pid_t(pid), SIGTERM), 0); break;
        case Fault::shutdown: gconftool({"--shutdown"}); break;
        }
        ASSERT_TRUE(wait_until([&] { return daemon_pid() != pid; })) << "the daemon did not go away";
    }

    // Stops the daemon and kills it a moment later from another thread: a
    // read sent meanwhile fails, as when the daemon dies under a read. Join
    // the thread before looking at the outcome.
    static std::thread kill_under_next_read(guint32 pid)
    {
        kill(pid_t(pid), SIGSTOP);
        return std::thread([pid] {
            g_usleep(50 * 1000);
            kill(pid_t(pid), SIGKILL);
        });
    }

    size_t resyncs() const
    {
        size_t count = 0;
        for (const LogLine &line : logs)
            count += line.level == 3 && line.text.rfind(resync_prefix, 0) == 0;
        return count;
    }

    // What GConf holds for the key, as the fact would show it.
    static std::string held(const std::string &key, const char *type)
    {
        std::string text;
        if (!gconftool_output({"--get", key}, text))
            return "(gconftool-2 failed)";
        return text.empty() ? "(no fact)" : as_fact_text(text, type);
    }

    // What GConf holds for each key directly in `dir` that has a value,
    // by name, as gconftool-2 prints it.
    static std::map<std::string, std::string> held_in(const std::string &dir)
    {
        std::map<std::string, std::string> values;
        std::string text;
        if (!gconftool_output({"--all-entries", dir}, text))
            return values;
        gchar **lines = g_strsplit(text.c_str(), "\n", 0);
        for (gchar **line = lines; *line; ++line) {
            const char *at = std::strstr(*line, " = ");
            if (!at)
                continue;
            std::string name(*line, size_t(at - *line));
            name.erase(0, name.find_first_not_of(' '));
            values[name] = at + 3;
        }
        g_strfreev(lines);
        return values;
    }

    // gconftool-2's text of a value as the fact shows it.
    static std::string as_fact_text(const std::string &text, const char *type)
    {
        if (std::string(type) == "int")
            return text;
        if (std::string(type) == "bool")
            return text == "true" ? "\"on\"" : "\"off\"";
        return "\"" + text + "\"";
    }

    GDBusConnection *bus_ = nullptr;
    int rounds_ = 10;

private:
    // Standard output without its last line end; false when gconftool-2 could not run.
    // A failed query (no value) gives an empty text.
    static bool gconftool_output(const std::vector<std::string> &arguments, std::string &text)
    {
        std::vector<const char *> argv = {"gconftool-2"};
        for (const std::string &argument : arguments)
            argv.push_back(argument.c_str());
        argv.push_back(nullptr);
        gchar *out = nullptr;
        gint status = -1;
        if (!g_spawn_sync(nullptr, const_cast<char **>(argv.data()), nullptr,
                          GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                          &out, nullptr, &status, nullptr))
            return false;
        text = g_spawn_check_wait_status(status, nullptr) ? g_strchomp(out) : "";
        g_free(out);
        return true;
    }
};
