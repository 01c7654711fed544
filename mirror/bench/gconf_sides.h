// The two sides of the benchmark on the GConf daemon, and the writing
// process whose changes they receive. Keys are "/bench/dNNNN/kNN", ten to a
// directory.
#pragma once

#include "measure.h"
#include "plugin-host.h"

#include <gconf/gconf-client.h>

#include <memory>
#include <string>
#include <vector>

inline constexpr int keys_per_dir = 10;
inline constexpr int max_keys = 10000;   // keys seeded in the daemon

// Sets every STEP-th key of the first KEYS to ROUND. As the writing process,
// it first connects, says "ready" and waits for a line on its input, so that
// its start-up is not timed.
int write_keys(int round, int step, int keys, bool wait_for_word = true);
// How many keys a round of `changes` changes among `keys` touches.
int changed_keys(int keys, int changes);

class Side {
public:
    virtual ~Side() = default;
    virtual void observe(int keys) = 0;
    virtual void unobserve(const std::vector<int> &order) = 0;
    // Sets `*done` once `changes` keys have received the value `round`.
    virtual void expect(int round, bool *done, int changes) = 0;
    virtual void stop_expecting() = 0;
    // Untimed checks that the side did what it was asked.
    virtual void check_observed(int) {}
    virtual void check_unobserved() {}
    // With every key observed, untimed: CPU microseconds of a bare walk of
    // the mirror's list to a key's fact (none for the bare client).
    virtual double walk_floor_us() { return 0; }
};

// The mirror, loaded as the host loads it.
class PluginSide : public Side {
public:
    explicit PluginSide(const char *path);
    void observe(int keys) override;
    void unobserve(const std::vector<int> &order) override;
    void expect(int round, bool *done, int changes) override;
    void stop_expecting() override;
    void check_observed(int keys) override;
    void check_unobserved() override;
    double walk_floor_us() override;

private:
    struct Watch {
        int round, seen, wanted;
        bool *done;
    };
    std::unique_ptr<LoadedPlugin> plugin_;
    LoadedPlugin::KeyMethod set_ = nullptr, unset_ = nullptr;
    std::vector<std::string> keys_;
    Watch watch_{};
};

// A bare client doing what the mirror asks GConf to do, and nothing else.
class BareSide : public Side {
public:
    BareSide();
    ~BareSide() override;
    void observe(int keys) override;
    void unobserve(const std::vector<int> &order) override;
    void expect(int round, bool *done, int changes) override;
    void stop_expecting() override;

private:
    static void changed(GConfClient *, guint, GConfEntry *entry, gpointer data);
    GConfClient *client_;
    std::vector<std::string> keys_, dirs_;
    std::vector<guint> ids_;
    std::vector<int> observed_in_dir_;
    int round_ = 0, seen_ = 0, wanted_ = 0;
    bool *done_ = nullptr;
};

// One round of changes written by another process: received while it writes
// (live), or once it has written them all (a drained backlog). Costs of the
// receiving process only.
Cost change_phase(Side &side, const char *self, int keys, int changes, bool backlog);
