#pragma once

#include <string>
#include <vector>

namespace kvlaunch {

// A launch slot: a small process of the server's that starts one prepared
// process, waits for the server to hand it a client, and then stands
// between the two: it checks the request, passes it on, forwards the
// client's signals and reports how the program ended. The server is free
// again as soon as it has handed the client over. Never returns.
[[noreturn]] void run_slot(int control, const std::vector<std::string> &qml_files);

} // namespace kvlaunch
