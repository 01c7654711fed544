// Switches that let the launcher's tests watch and disturb the cache from the
// outside, chosen by environment variables so the launcher stays unchanged:
//   KVDECLARATIVECACHE_TEST=1   trace object destruction on stderr and offer
//                               the QML context property "metaTypeProbe"
//   KVDECLARATIVECACHE_FAULT=   no-application | no-view | view-throws |
//                               show-throws
#pragma once

#include <string_view>

namespace kvcache {

enum class Fault { none, no_application, no_view, view_throws, show_throws };

bool test_mode();
Fault fault();
// One line "kvdeclarativecache: <what>" on stderr, in test mode only.
void trace(std::string_view what);

} // namespace kvcache
