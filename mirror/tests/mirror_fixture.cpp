/*
 * Loads the plug-in through LoadedPlugin for each test, feeds it NewSession signals, calls its two
 * exported methods by name, and changes real GConf keys through a gconftool-2 child process. SetUp
 * routes tallylog traces and host log lines into per-test vectors through static callbacks that
 * receive the fixture as user data. Tests then read those vectors by position with mark() and
 * traces_since(). Each test's keys sit under a directory built from the test's own names. TearDown
 * unloads first and then requires that no mirrored fact remains before detaching the sinks and
 * resetting the failure switches.
 */
#include "mirror_fixture.h"

#include "literal-lookup.h"
#include "main-loop-wait.h"

#include <cstdlib>
#include <cstring>

std::ostream &operator<<(std::ostream &out, const LogLine &line)
{
    return out << "(" << line.level << ") " << line.text;
}

void MirrorTest::SetUp()
{
    // A failed GLib precondition anywhere (plug-in, host stand-in, GConf) is a fault.
    g_log_set_always_fatal(GLogLevelFlags(G_LOG_LEVEL_CRITICAL | G_LOG_FATAL_MASK));
    // Set in SetUp, so it is already in the environment whenever a test loads the plug-in.
    setenv("TALLYLOG_FLAGS", "all", 1);
    // Both sinks get this fixture as their last argument; collect_trace and collect_log cast it
    // back.
    tallylog_set_sink(collect_trace, this);
    zeb_set_log_handler(collect_log, this);
    client_ = gconf_client_get_default();
    ASSERT_NE(client_, nullptr);
    facts_alive_at_start_ = zeb_fact_live_count();
}

void MirrorTest::TearDown()
{
    // Unloading comes before the count because facts are expected to go only with the plug-in's
    // exit.
    unload();
    // Nothing of a test may reach the next one.
    EXPECT_EQ(mirror_fact_count(), 0u);
    // Detaches the sinks so no callback reaches this fixture after it is destroyed.
    tallylog_set_sink(nullptr, nullptr);
    tallylog_set_init_failure(0);
    zeb_set_log_handler(nullptr, nullptr);
    zeb_fact_store_set_available(TRUE);
    // Releases the reference taken by gconf_client_get_default in SetUp.
    g_object_unref(client_);
}

void MirrorTest::load(const char *keys)
{
    zeb_plugin_t *handle = zeb_plugin_new("gconf");
    // The parameter is set only for a non-null argument, so load(nullptr) tests an absent "keys"
    // parameter rather than an empty one.
    if (keys)
        zeb_plugin_set_param(handle, "keys", keys);
    std::string error;
    plugin_ = LoadedPlugin::load(MIRROR_PLUGIN_PATH, handle, error);
    ASSERT_TRUE(plugin_) << error;
}

void MirrorTest::unload()
{
    plugin_.reset();
}

DBusHandlerResult MirrorTest::deliver(DBusMessage *message)
{
    // Takes ownership of the message: the table's handler runs with a null connection and its own
    // user_data, and the message is then released here.
    const zeb_dbus_signal *entry = plugin_->signals();
    EXPECT_STREQ(entry->interface, "com.harvo.policy");
    EXPECT_STREQ(entry->member, "NewSession");
    DBusHandlerResult result = entry->handler(nullptr, message, entry->user_data);
    dbus_message_unref(message);
    return result;
}

DBusHandlerResult MirrorTest::announce(const char *address)
{
    DBusMessage *message = dbus_message_new_signal("/com/harvo/policy", "com.harvo.policy", "NewSession");
    // The string argument is passed by the address of its pointer.
    dbus_message_append_args(message, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID);
    return deliver(message);
}

int MirrorTest::set_observer(const char *key)
{
    auto method = plugin_->key_method("set_gconf_observer");
    EXPECT_NE(method, nullptr);
    // Gives -1 when the method is missing, which differs from TRUE and FALSE; the cast is there
    // because the exported method takes a non-const gchar pointer.
    return method ? method(const_cast<char *>(key)) : -1;
}

int MirrorTest::unset_observer(const char *key)
{
    auto method = plugin_->key_method("unset_gconf_observer");
    EXPECT_NE(method, nullptr);
    return method ? method(const_cast<char *>(key)) : -1;
}

// For test LifecycleTest.FirstAnnouncement and name "k", this gives
// "/apps/mirror_test/LifecycleTest_FirstAnnouncement/k". Any non-alphanumeric character becomes
// '_'.
std::string MirrorTest::key(const std::string &name) const
{
    const auto *info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string dir = std::string(info->test_suite_name()) + "_" + info->name();
    for (char &c : dir)
        if (!g_ascii_isalnum(c))
            c = '_';
    return "/apps/mirror_test/" + dir + "/" + name;
}

ZebFact *MirrorTest::fact_of(const std::string &key)
{
    return literal_lookup(fact_name, key);
}

std::string MirrorTest::value_of(const std::string &key)
{
    ZebFact *fact = fact_of(key);
    return fact ? describe_value(zeb_fact_get(fact, "value")) : "(no fact)";
}

size_t MirrorTest::mirror_fact_count()
{
    // Counts every fact under fact_name, so a duplicate for one key would count twice.
    return g_slist_length(zeb_fact_store_get_facts_by_name(zeb_get_fact_store(), fact_name));
}

std::vector<std::string> MirrorTest::traces_since(size_t from, const char *function) const
{
    std::vector<std::string> texts;
    for (size_t i = from; i < traces_.size(); ++i)
        if (!function || traces_[i].function == function)
            texts.push_back(traces_[i].text);
    return texts;
}

std::vector<std::string> MirrorTest::dir_traces_since(size_t from) const
{
    return traces_since(from, "recalculate_directories");
}

void MirrorTest::gconftool(const std::vector<std::string> &arguments)
{
    // argv[0] names the program, which G_SPAWN_SEARCH_PATH finds on PATH; the array ends with a
    // null entry.
    std::vector<char *> argv = {const_cast<char *>("gconftool-2")};
    for (const auto &argument : arguments)
        argv.push_back(const_cast<char *>(argument.c_str()));
    argv.push_back(nullptr);
    gchar *errors = nullptr;
    gint status = -1;
    GError *error = nullptr;
    gboolean ran = g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr,
                                nullptr, &errors, &status, &error);
    // The streamed message is evaluated only when the assertion fails, which is the only case in
    // which error is set.
    ASSERT_TRUE(ran) << error->message;
    // A non-zero exit fails the test and shows the tool's captured stderr.
    EXPECT_TRUE(g_spawn_check_wait_status(status, nullptr)) << errors;
    g_free(errors);
}

void MirrorTest::set_key(const std::string &key, const char *type, const std::string &value)
{
    // "list:int" becomes --type list --list-type int. The "--" keeps a value that starts with '-'
    // from being read as an option.
    if (std::strncmp(type, "list:", 5) == 0)
        gconftool({"--set", key, "--type", "list", "--list-type", type + 5, "--", value});
    else
        gconftool({"--set", key, "--type", type, "--", value});
}

void MirrorTest::unset_key(const std::string &key)
{
    gconftool({"--unset", key});
}

bool MirrorTest::wait_until(const std::function<bool()> &done, int timeout_ms)
{
    return run_main_loop_until(done, timeout_ms);
}

bool MirrorTest::wait_for_updates(size_t from, size_t count)
{
    return wait_until([&] {
        // Only the two trace texts that end an update count; all other update_fact traces are
        // ignored.
        size_t done = 0;
        for (const auto &text : traces_since(from, "update_fact"))
            done += text == "Returning TRUE from update_fact\n\n" || text == "value was unset\n\n";
        return done >= count;
    });
}

void MirrorTest::settle(const std::string &key)
{
    // GConf hands a change to every listener of the key in one dispatch, so
    // once our own listener has run, the plug-in's has run too (if any).
    gchar *dir = g_path_get_dirname(key.c_str());
    // The client must listen to the key's directory before GConf will notify it about the key.
    gconf_client_add_dir(client_, dir, GCONF_CLIENT_PRELOAD_NONE, nullptr);
    bool seen = false;
    guint id = gconf_client_notify_add(
        client_, key.c_str(),
        [](GConfClient *, guint, GConfEntry *, gpointer seen) { *static_cast<bool *>(seen) = true; },
        &seen, nullptr, nullptr);
    // The counter is shared across tests, so each settle writes a value that differs from the
    // previous one and GConf always reports a change.
    static int round;
    set_key(key, "int", std::to_string(++round));
    EXPECT_TRUE(wait_until([&] { return seen; })) << "no notification for " << key;
    gconf_client_notify_remove(client_, id);
    // The listener and directory go away so later changes are not delivered to this fixture's
    // client.
    gconf_client_remove_dir(client_, dir, nullptr);
    g_free(dir);
}

void MirrorTest::collect_trace(const char *file, int line, const char *function, const char *text,
                               void *self)
{
    static_cast<MirrorTest *>(self)->traces_.push_back({file, line, function, text});
}

void MirrorTest::collect_log(int level, const char *line, void *self)
{
    static_cast<MirrorTest *>(self)->logs.push_back({level, line});
}
