// The plug-in frame: tables, init and exit, the "NewSession" announcement and
// what the two methods answer in each state.
#include "mirror_fixture.h"

#include <dlfcn.h>

#include <cstring>

namespace {

using Logs = std::vector<LogLine>;

class LifecycleTest : public MirrorTest {};

// Reads the exported tables straight from the loaded library by symbol name, as a host would. It
// checks each field and that an all-zero entry closes each table.
TEST_F(LifecycleTest, TablesAreThoseTheHostReads)
{
    load(nullptr);
    // RTLD_NOLOAD returns a handle only if load() has already mapped the library, so no second
    // copy is opened.
    void *library = dlopen(MIRROR_PLUGIN_PATH, RTLD_NOW | RTLD_NOLOAD);
    ASSERT_NE(library, nullptr);
    auto *desc = static_cast<const zeb_plugin_descriptor *>(dlsym(library, "zeb_plugin_desc"));
    ASSERT_NE(desc, nullptr);
    EXPECT_STREQ(desc->name, "gconf");
    EXPECT_STREQ(desc->version, "0.0.1");
    EXPECT_NE(desc->author, nullptr);
    EXPECT_EQ(desc->reserved_value, 0);
    EXPECT_NE(desc->init, nullptr);
    EXPECT_NE(desc->exit, nullptr);
    for (void *field : desc->reserved)
        EXPECT_EQ(field, nullptr);

    auto *signals = static_cast<const zeb_dbus_signal *>(dlsym(library, "zeb_plugin_dbus_signals"));
    ASSERT_NE(signals, nullptr);
    // The sender, path and user data are expected to be null; only the interface and member name
    // the signal.
    EXPECT_EQ(signals[0].sender, nullptr);
    EXPECT_STREQ(signals[0].interface, "com.harvo.policy");
    EXPECT_STREQ(signals[0].member, "NewSession");
    EXPECT_EQ(signals[0].path, nullptr);
    EXPECT_NE(signals[0].handler, nullptr);
    EXPECT_EQ(signals[0].user_data, nullptr);
    // The single signal entry must be followed by an entry whose bytes all equal an
    // empty-initialised one; that entry ends the table.
    const zeb_dbus_signal end_signal = {};
    EXPECT_EQ(std::memcmp(&signals[1], &end_signal, sizeof end_signal), 0);

    auto *exports = static_cast<const zeb_method_export *>(dlsym(library, "gconf_plugin_exports"));
    ASSERT_NE(exports, nullptr);
    // Two methods are exported in this order, unset first and set second, and both take one key
    // string.
    EXPECT_STREQ(exports[0].name, "unset_gconf_observer");
    EXPECT_STREQ(exports[0].signature, "gboolean(gchar *key)");
    EXPECT_NE(exports[0].function, nullptr);
    EXPECT_EQ(exports[0].reserved, nullptr);
    EXPECT_STREQ(exports[1].name, "set_gconf_observer");
    EXPECT_STREQ(exports[1].signature, "gboolean(gchar *key)");
    EXPECT_NE(exports[1].function, nullptr);
    const zeb_method_export end_export = {};
    EXPECT_EQ(std::memcmp(&exports[2], &end_export, sizeof end_export), 0);

    // Only the tables are exported.
    EXPECT_EQ(dlsym(library, "observe"), nullptr);
    EXPECT_EQ(dlsym(library, "update_fact"), nullptr);
    // Balances the reference taken by the RTLD_NOLOAD dlopen; the fixture's own plug-in stays
    // loaded until TearDown.
    dlclose(library);
}

// Before any NewSession announcement, both methods refuse.
TEST_F(LifecycleTest, MethodsAnswerFalseBeforeAnySession)
{
    load(nullptr);
    size_t from = mark();
    EXPECT_EQ(set_observer(key("a").c_str()), FALSE);
    EXPECT_EQ(unset_observer(key("a").c_str()), FALSE);
    // Exactly one trace line may follow the mark: set_gconf_observer's entry line.
    // unset_gconf_observer must write nothing in this state.
    ASSERT_EQ(traces_since(from), std::vector<std::string>{"> set_gconf_observer\n"});
    EXPECT_EQ(traces()[from].file, "gconf");
    EXPECT_EQ(traces()[from].function, "set_gconf_observer");
    // A refused call before a session writes nothing to the host log.
    EXPECT_TRUE(logs.empty());
}

// One announcement on a freshly loaded plug-in: what it logs, whether it asks
// for a restart and whether the mirror is active afterwards.
struct AnnouncementCase {
    const char *name;
    const char *argument;          // null: the message carries none
    bool int_argument;             // the message carries an integer instead
    // Whether the fact store accepts facts while the announcement is handled; the test restores
    // availability right after delivery.
    bool store_available;
    // The exact expected log lines, level then text; ignored when parse_error_prefix is set.
    Logs logs;
    const char *parse_error_prefix;  // the first log line starts with this instead
    // How many restart requests this announcement adds to the host's counter.
    unsigned restarts;
    // Whether the mirror ends up running, judged by key k's fact and by set_observer's answer.
    bool active;
};

// The "failure" row expects a restart request followed by the usual initialization line, so a
// failure notification still brings the mirror up. Both parse-error rows and the "no fact store"
// row log at level 1 and leave the mirror inactive.
const AnnouncementCase announcement_cases[] = {
    {"address", "unix:path=/tmp/session-bus", false, true,
     {{3, "GConf: initialized with session bus."}}, nullptr, 0, true},
    {"failure", "<failure>", false, true,
     {{3, "GConf: got session bus failure notification, requesting a restart"},
      {3, "GConf: initialized with session bus."}}, nullptr, 1, true},
    {"no argument", nullptr, false, true, {}, "Failed to parse session bus notification: ", 0, false},
    {"integer argument", nullptr, true, true, {}, "Failed to parse session bus notification: ", 0, false},
    {"no fact store", "unix:path=/tmp/session-bus", false, false,
     {{1, "GConf: failed to initialize with session bus."}}, nullptr, 0, false},
};

// Key k holds 1. An active mirror therefore shows "1" for it, and an inactive one has no fact at
// all.
TEST_F(LifecycleTest, FirstAnnouncement)
{
    set_key(key("k"), "int", "1");
    for (const AnnouncementCase &c : announcement_cases) {
        SCOPED_TRACE(c.name);
        // Set before loading and delivering. It is switched back to available straight after
        // delivery, so the checks below and the next row run against a working store.
        zeb_fact_store_set_available(c.store_available);
        load(key("k").c_str());
        // Clears the lines written while loading and samples the restart counter, so only this
        // announcement's logs and requests are compared.
        logs.clear();
        unsigned restarts = zeb_restart_requests();

        DBusMessage *message = dbus_message_new_signal("/com/harvo/policy", "com.harvo.policy", "NewSession");
        // dbus_message_append_args takes the address of the string pointer, not the string itself.
        if (c.argument)
            dbus_message_append_args(message, DBUS_TYPE_STRING, &c.argument, DBUS_TYPE_INVALID);
        if (c.int_argument) {
            dbus_int32_t number = 7;
            dbus_message_append_args(message, DBUS_TYPE_INT32, &number, DBUS_TYPE_INVALID);
        }
        // Every row answers NOT_YET_HANDLED, including the parse failures, which leaves the signal
        // open to other D-Bus handlers.
        EXPECT_EQ(deliver(message), DBUS_HANDLER_RESULT_NOT_YET_HANDLED);
        zeb_fact_store_set_available(TRUE);

        if (c.parse_error_prefix) {
            // The parse error's wording comes from D-Bus, so only the prefix and the closing
            // period are checked; rfind(prefix, 0) == 0 is a starts-with test.
            ASSERT_EQ(logs.size(), 1u);
            EXPECT_EQ(logs[0].level, 1);
            EXPECT_EQ(logs[0].text.rfind(c.parse_error_prefix, 0), 0u) << logs[0].text;
            EXPECT_EQ(logs[0].text.back(), '.');
        } else {
            EXPECT_EQ(logs, c.logs);
        }
        EXPECT_EQ(zeb_restart_requests() - restarts, c.restarts);
        EXPECT_EQ(value_of(key("k")), c.active ? "1" : "(no fact)");
        // A fresh key "other" is accepted only while the mirror is active.
        EXPECT_EQ(set_observer(key("other").c_str()), c.active ? TRUE : FALSE);
        // Each row unloads here so the next row starts from a freshly loaded plug-in.
        unload();
    }
}

// A second announcement while active rebuilds only from the keys parameter and drops keys that
// were added through set_gconf_observer.
TEST_F(LifecycleTest, FurtherAnnouncementRebuildsFromTheKeysParameter)
{
    set_key(key("configured"), "int", "1");
    set_key(key("added"), "int", "2");
    load(key("configured").c_str());
    announce();
    ASSERT_EQ(set_observer(key("added").c_str()), TRUE);
    ZebFact *old_fact = fact_of(key("configured"));
    ASSERT_NE(old_fact, nullptr);
    // A newly made fact cannot carry this marker, so its absence later shows the fact was created
    // anew rather than reused.
    g_object_set_data(G_OBJECT(old_fact), "first-session", GINT_TO_POINTER(1));
    logs.clear();

    EXPECT_EQ(announce(), DBUS_HANDLER_RESULT_NOT_YET_HANDLED);
    EXPECT_EQ(logs, (Logs{{3, "GConf: reinitialized with new session bus."}}));
    ZebFact *new_fact = fact_of(key("configured"));
    ASSERT_NE(new_fact, nullptr);
    EXPECT_EQ(g_object_get_data(G_OBJECT(new_fact), "first-session"), nullptr) << "fact not made anew";
    EXPECT_EQ(value_of(key("configured")), "1");
    // Keys set through the method are not restored.
    EXPECT_EQ(fact_of(key("added")), nullptr);
    EXPECT_EQ(unset_observer(key("added").c_str()), FALSE);
    // One fact: the configured key's. The first session's fact was released rather than left
    // beside the new one.
    EXPECT_EQ(mirror_fact_count(), 1u);
}

// A failure notification while active requests a restart and still rebuilds; the log then says
// "reinitialized" instead of "initialized".
TEST_F(LifecycleTest, FailureAnnouncementWhileActiveRestartsAndRebuilds)
{
    set_key(key("k"), "int", "3");
    load(key("k").c_str());
    announce();
    logs.clear();
    unsigned restarts = zeb_restart_requests();
    announce("<failure>");
    EXPECT_EQ(logs, (Logs{{3, "GConf: got session bus failure notification, requesting a restart"},
                          {3, "GConf: reinitialized with new session bus."}}));
    EXPECT_EQ(zeb_restart_requests(), restarts + 1);
    EXPECT_EQ(value_of(key("k")), "3");
}

// With the store unavailable during a rebuild, the old facts are gone and the methods refuse, as
// before any session.
TEST_F(LifecycleTest, FailedRebuildFallsBackToLoaded)
{
    set_key(key("k"), "int", "3");
    load(key("k").c_str());
    announce();
    logs.clear();
    zeb_fact_store_set_available(FALSE);
    announce();
    zeb_fact_store_set_available(TRUE);
    EXPECT_EQ(logs, (Logs{{1, "GConf: failed to initialize with session bus."}}));
    EXPECT_EQ(mirror_fact_count(), 0u);
    EXPECT_EQ(set_observer(key("k").c_str()), FALSE);
    EXPECT_EQ(unset_observer(key("k").c_str()), FALSE);
    // A later announcement builds it again from scratch.
    logs.clear();
    // The log says "initialized" rather than "reinitialized", so the failed rebuild left the state
    // as it was before any session.
    announce();
    EXPECT_EQ(logs, (Logs{{3, "GConf: initialized with session bus."}}));
    EXPECT_EQ(value_of(key("k")), "3");
}

// A NewSession without an argument leaves an active mirror untouched.
TEST_F(LifecycleTest, UnreadableAnnouncementChangesNothing)
{
    set_key(key("k"), "int", "3");
    load(key("k").c_str());
    announce();
    ZebFact *fact = fact_of(key("k"));
    DBusMessage *message = dbus_message_new_signal("/com/harvo/policy", "com.harvo.policy", "NewSession");
    EXPECT_EQ(deliver(message), DBUS_HANDLER_RESULT_NOT_YET_HANDLED);
    // Pointer equality shows the fact was neither rebuilt nor released.
    EXPECT_EQ(fact_of(key("k")), fact);
    EXPECT_EQ(set_observer(key("k").c_str()), TRUE);
}

// The keys parameter is split on ';'. A trailing separator and a ";;" each give one empty piece,
// and each empty piece yields one "Refused key '': " trace.
TEST_F(LifecycleTest, KeysParameterIsObservedInOrder)
{
    set_key(key("a"), "int", "1");
    set_key(key("b"), "int", "2");
    // An empty piece is observed like any other and fails quietly: no log
    // line, only the trace of its refusal.
    struct { const char *name; std::string keys; std::vector<std::string> notified; size_t refused; } cases[] = {
        {"two keys", key("a") + ";" + key("b"), {key("a"), key("b")}, 0},
        {"trailing separator", key("b") + ";" + key("a") + ";", {key("b"), key("a")}, 1},
        {"empty piece between", key("a") + ";;" + key("b"), {key("a"), key("b")}, 1},
    };
    const std::string requested = "Requested notify for key '";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        load(c.keys.c_str());
        size_t from = mark();
        logs.clear();
        announce();
        std::vector<std::string> notified;
        size_t refused = 0;
        // For a "Requested notify for key '" trace, the key is the text between that prefix and "
        // (id". Other observe traces are counted only if they refuse the empty key.
        for (const auto &text : traces_since(from, "observe")) {
            if (text.rfind(requested, 0) == 0)
                notified.push_back(text.substr(requested.size(), text.find(" (id") - requested.size()));
            else
                refused += text.rfind("Refused key '': ", 0) == 0;
        }
        EXPECT_EQ(notified, c.notified);
        EXPECT_EQ(refused, c.refused);
        // The single line is the initialization message; refused pieces add no log line.
        EXPECT_EQ(logs.size(), 1u) << testing::PrintToString(logs);
        // One fact for each of the two real keys in every case, whatever the separators.
        EXPECT_EQ(mirror_fact_count(), 2u);
        unload();
    }
}

TEST_F(LifecycleTest, AbsentKeysParameterObservesNothing)
{
    load(nullptr);
    size_t from = mark();
    announce();
    EXPECT_EQ(logs, (Logs{{3, "GConf: initialized with session bus."}}));
    // With no keys parameter, no trace line at all is written during the announcement.
    EXPECT_TRUE(traces_since(from).empty());
    EXPECT_EQ(mirror_fact_count(), 0u);
}

// tallylog_set_init_failure(1) makes trace registration fail during load; the plug-in must warn
// through GLib once and then work untraced.
TEST_F(LifecycleTest, WorksUntracedWhenTraceRegistrationFails)
{
    std::vector<std::string> warnings;
    // A capture-less lambda converts to GLogFunc; the vector reaches it as user data.
    guint handler = g_log_set_handler(nullptr, G_LOG_LEVEL_WARNING, [](const gchar *, GLogLevelFlags,
        const gchar *message, gpointer warnings) {
        static_cast<std::vector<std::string> *>(warnings)->push_back(message);
    }, &warnings);
    tallylog_set_init_failure(1);
    set_key(key("k"), "int", "5");
    load(key("k").c_str());
    // The handler is removed right after load so later warnings take GLib's default path.
    g_log_remove_handler(nullptr, handler);
    EXPECT_EQ(warnings, std::vector<std::string>{"Failed to initialize GConf plugin debugging."});
    announce();
    EXPECT_EQ(value_of(key("k")), "5");
    EXPECT_EQ(set_observer(key("k").c_str()), TRUE);
}

// Goes through the host's own routing instead of calling the table entry directly. An OtherSignal
// carrying a valid address must build nothing, while NewSession with the same argument activates
// the mirror.
TEST_F(LifecycleTest, HostRoutesTheSignalByInterfaceAndMember)
{
    set_key(key("k"), "int", "9");
    load(key("k").c_str());
    DBusMessage *other = dbus_message_new_signal("/com/harvo/policy", "com.harvo.policy", "OtherSignal");
    const char *address = "unix:path=/tmp/session-bus";
    dbus_message_append_args(other, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID);
    plugin_->deliver(nullptr, other);
    // Unlike MirrorTest::deliver, which releases the message itself, these messages are released
    // here.
    dbus_message_unref(other);
    EXPECT_EQ(mirror_fact_count(), 0u);

    DBusMessage *session = dbus_message_new_signal("/com/harvo/policy", "com.harvo.policy", "NewSession");
    dbus_message_append_args(session, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID);
    plugin_->deliver(nullptr, session);
    dbus_message_unref(session);
    EXPECT_EQ(value_of(key("k")), "9");
}

} // namespace

namespace {

// The handler is taken from the table before unloading and then called after the plug-in's exit.
// It logs the null-plug-in message, still initializes, and mirrors nothing.
TEST_F(LifecycleTest, AnnouncementAfterExitObservesNothing)
{
    set_key(key("k"), "int", "1");
    load(key("k").c_str());
    const zeb_dbus_signal *entry = plugin_->signals();
    unload();
    const char *address = "unix:path=/tmp/session-bus";
    DBusMessage *message = dbus_message_new_signal("/com/harvo/policy", "com.harvo.policy", "NewSession");
    dbus_message_append_args(message, DBUS_TYPE_STRING, &address, DBUS_TYPE_INVALID);
    EXPECT_EQ(entry->handler(nullptr, message, nullptr), DBUS_HANDLER_RESULT_NOT_YET_HANDLED);
    dbus_message_unref(message);
    EXPECT_EQ(logs, (Logs{{1, "GConf: Zeb plugin was NULL!"}, {3, "GConf: initialized with session bus."}}));
    // No mirrored fact appears, although key k was configured before exit.
    EXPECT_EQ(mirror_fact_count(), 0u);
    // The next exit releases what that announcement built.
    load(nullptr);
    // This second exit releases what the late announcement built, so TearDown's fact count check
    // holds.
    unload();
}

} // namespace
