// A live mirror whose configuration daemon goes away: the daemon's process,
// the ways to stop it, and what GConf holds for a key, read from outside.
#pragma once

#include "mirror_fixture.h"

#include <gio/gio.h>

#include <csignal>
#include <cstdlib>

inline constexpr const char *daemon_name = "org.gnome.GConf";
inline constexpr const char *resync_prefix = "GConf: configuration daemon restarted, resynchronized ";

enum class Fault { kill, terminate, shutdown };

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
        const char *argv[] = {"gconftool-2", "--get", key.c_str(), nullptr};
        gchar *out = nullptr;
        gint status = -1;
        if (!g_spawn_sync(nullptr, const_cast<char **>(argv), nullptr,
                          GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDERR_TO_DEV_NULL), nullptr, nullptr,
                          &out, nullptr, &status, nullptr))
            return "(gconftool-2 failed)";
        std::string text = g_strchomp(out);
        g_free(out);
        if (!g_spawn_check_wait_status(status, nullptr) || text.empty())
            return "(no fact)";
        if (std::string(type) == "int")
            return text;
        if (std::string(type) == "bool")
            return text == "true" ? "\"on\"" : "\"off\"";
        return "\"" + text + "\"";
    }

    GDBusConnection *bus_ = nullptr;
    int rounds_ = 10;
};
