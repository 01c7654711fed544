#pragma once

#include <string>
#include <vector>

namespace kvlaunch {

// The prepared process: prepares the application and the view, says "ready"
// on the channel to its slot, then takes one request: the client's standard
// streams, environment, working directory, umask and signal state, loads the
// program and runs its main with the request's arguments. Never returns.
[[noreturn]] void run_prepared(int channel, const std::vector<std::string> &qml_files);

} // namespace kvlaunch
