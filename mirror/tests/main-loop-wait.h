// Waiting for GConf notifications: they arrive through the default GLib main
// context, so the wait iterates it until the condition holds or time runs out.
#pragma once

#include <glib.h>

#include <functional>

inline bool run_main_loop_until(const std::function<bool()> &done, int timeout_ms)
{
    gint64 deadline = g_get_monotonic_time() + gint64(timeout_ms) * 1000;
    while (!done()) {
        if (g_get_monotonic_time() > deadline)
            return false;
        // Wake up now and then even when nothing arrives.
        GSource *tick = g_timeout_source_new(5);
        g_source_set_callback(tick, [](gpointer) { return gboolean(G_SOURCE_REMOVE); }, nullptr, nullptr);
        g_source_attach(tick, nullptr);
        g_main_context_iteration(nullptr, TRUE);
        g_source_destroy(tick);
        g_source_unref(tick);
    }
    return true;
}
