// The real plug-in loaded in this process through the host stand-in, talking
// to the real GConf daemon on the sandbox's session bus. Keys are changed from
// another process with gconftool-2; notifications arrive on the default GLib
// main context, which the helpers iterate with a bounded wait.
#pragma once

#include "fact-text.h"
#include "plugin-host.h"
#include "tallylog.h"
#include "zeb/fact.h"

#include <gconf/gconf-client.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct TraceLine {
    std::string file;
    int line;
    std::string function;
    std::string text;
};

struct LogLine {
    int level;
    std::string text;
    bool operator==(const LogLine &other) const { return level == other.level && text == other.text; }
};
std::ostream &operator<<(std::ostream &out, const LogLine &line);

inline constexpr const char *fact_name = "com.harvo.policy.gconf";

class MirrorTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // Loads the plug-in with a "keys" parameter, or without one for null.
    void load(const char *keys);
    void unload();
    DBusHandlerResult announce(const char *address = "unix:path=/tmp/session-bus");
    DBusHandlerResult deliver(DBusMessage *message);
    int set_observer(const char *key);
    int unset_observer(const char *key);

    // A key of this test's own GConf directory.
    std::string key(const std::string &name) const;
    // The key's fact as the plug-in finds it (first listed), or null.
    static ZebFact *fact_of(const std::string &key);
    // The "value" field's text, "(none)" without one, "(no fact)" without a fact.
    static std::string value_of(const std::string &key);
    static size_t mirror_fact_count();

    size_t mark() const { return traces_.size(); }
    // Trace texts written since `from`, optionally by one function only.
    std::vector<std::string> traces_since(size_t from, const char *function = nullptr) const;
    std::vector<std::string> dir_traces_since(size_t from) const;
    const std::vector<TraceLine> &traces() const { return traces_; }
    std::vector<LogLine> logs;

    // gconftool-2 with these arguments; the test fails when it does.
    static void gconftool(const std::vector<std::string> &arguments);
    static void set_key(const std::string &key, const char *type, const std::string &value);
    static void unset_key(const std::string &key);
    // Iterates the main context until `done` holds or `timeout_ms` passed.
    static bool wait_until(const std::function<bool()> &done, int timeout_ms = 10000);
    // Waits until update_fact has finished `count` more times since `from`.
    bool wait_for_updates(size_t from, size_t count);
    // Sets `key` and waits until this process has seen the change: whatever
    // the plug-in was going to do about it has been done by then.
    void settle(const std::string &key);

    std::unique_ptr<LoadedPlugin> plugin_;
    GConfClient *client_ = nullptr;   // our own reference to the shared default client
    unsigned facts_alive_at_start_ = 0;

private:
    static void collect_trace(const char *file, int line, const char *function, const char *text,
                              void *self);
    static void collect_log(int level, const char *line, void *self);
    std::vector<TraceLine> traces_;
};
