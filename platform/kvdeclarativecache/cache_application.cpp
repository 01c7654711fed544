/*
 * Passes the command line unchanged to QGuiApplication; the destructor adds only the trace line.
 */
#include "cache_application.h"

#include "test_hooks.h"

namespace kvcache {

CacheApplication::CacheApplication(int &argc, char **argv) : QGuiApplication(argc, argv) {}

CacheApplication::~CacheApplication()
{
    trace("application destroyed");
}

} // namespace kvcache
