// Whether a prepared process can run a request exactly as a direct start
// would: its application was made, and its display connected, before the
// request came, under the server's environment.
#pragma once

#include "request.h"

#include <string>

namespace kvlaunch {

// Why the prepared process cannot honour the request, in words for the
// user; empty when it can. prepared_env is the environment the prepared
// process was made under ("NAME=value" entries, null-terminated).
std::string cannot_honour(const Request &request, char *const *prepared_env);

} // namespace kvlaunch
