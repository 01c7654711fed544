#pragma once

namespace kvlaunch {

struct PreparedOptions {
    int settle_ms = 0;      // see run_prepared
    bool verbose = false;   // log when prepared
};

// The prepared process: prepares the application and the view, then takes
// clients from the server's listening socket itself until one brings a
// request it can run as a direct start would (the others it refuses or
// sends to start directly, staying as it was). It hands that client's
// connection to its slot on the channel, takes on the client's standard
// streams, environment, working directory, umask and signal state, loads
// the program and runs its main with the request's arguments. Never returns.
// It first leaves the processor settle_ms to a program launched just
// before, unless a client comes sooner.
[[noreturn]] void run_prepared(int listening, int channel, const PreparedOptions &options);

} // namespace kvlaunch
