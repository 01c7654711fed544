// The two sides of the benchmark on the GConf daemon, and the writing
// process whose changes they receive. Each side has keys of its own,
// "/bench/<side>/dNNNN/kNN", ten to a directory, so that the two can take
// turns every few keys and so meet the same load on a shared machine.
#pragma once

#include "measure.h"
#include "plugin-host.h"

#include <gconf/gconf-client.h>

#include <memory>
#include <string>
#include <vector>

inline constexpr int keys_per_dir = 10;
inline constexpr int max_keys = 10000;   // keys seeded per side

// A key or directory of a side ('p' the plug-in, 'b' the bare client).
std::string key_name(char side, int index);
std::string dir_name(char side, int index);
// Sets every key of both sides to `value`, from this process.
void seed_keys(int value);
// The writing process: connects, says "ready", then for each line
// "SIDE ROUND FIRST STEP END" sets that side's keys FIRST, FIRST+STEP, ...
// below END to ROUND and says "done".
int run_writer();

class Side {
public:
    virtual ~Side() = default;
    virtual char name() const = 0;
    // Keys first..end-1.
    virtual void observe(int first, int end) = 0;
    // The keys order[from..to-1].
    virtual void unobserve(const std::vector<int> &order, size_t from, size_t to) = 0;
    // Sets `*done` once `changes` keys have received the value `round`.
    virtual void expect(int round, bool *done, int changes) = 0;
    virtual void stop_expecting() = 0;
    // Untimed checks that the side did what it was asked.
    virtual void check_observed(int) {}
    // With every key observed, untimed: CPU microseconds of a bare walk of
    // the mirror's list to a key's fact (none for the bare client).
    virtual double walk_floor_us() { return 0; }
};

// The mirror, loaded as the host loads it.
class PluginSide : public Side {
public:
    explicit PluginSide(const char *path);
    char name() const override { return 'p'; }
    void observe(int first, int end) override;
    void unobserve(const std::vector<int> &order, size_t from, size_t to) override;
    void expect(int round, bool *done, int changes) override;
    void stop_expecting() override;
    void check_observed(int keys) override;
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
    char name() const override { return 'b'; }
    void observe(int first, int end) override;
    void unobserve(const std::vector<int> &order, size_t from, size_t to) override;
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

// The writing process, started and connected before anything is timed.
class Writer {
public:
    explicit Writer(const char *self);
    ~Writer();
    // Starts writing the side's keys first, first+step, ... below end.
    void write(const Side &side, int round, int first, int step, int end);
    // Waits until the writer has written them all.
    void wait_written();

private:
    GPid pid_ = 0;
    FILE *input_ = nullptr, *output_ = nullptr;
};

// Iterates the main context until `done`, within the time cap.
void wait_for(const bool &done, const std::string &phase);
