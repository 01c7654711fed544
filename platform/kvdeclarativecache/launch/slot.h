#pragma once

#include "prepared_process.h"

namespace kvlaunch {

// A launch slot: a small process of the server's that starts one prepared
// process (see run_prepared) and stands by it: when the prepared process
// takes a client, the slot tells the server (which makes the next slot),
// forwards the client's signals to the program and reports how it ended.
// Nothing the program does reaches the server. Never returns.
[[noreturn]] void run_slot(int control, int listening, const PreparedOptions &options);

} // namespace kvlaunch
