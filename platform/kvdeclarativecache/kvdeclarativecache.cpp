#include "kvdeclarativecache.h"

#include "cache_application.h"
#include "cache_view.h"
#include "test_hooks.h"

#include <stdexcept>

using namespace kvcache;

QGuiApplication *KvDeclarativeCache::qApplication(int &argc, char **argv)
{
    if (fault() == Fault::no_application)
        return nullptr;
    return new CacheApplication(argc, argv);
}

QQuickView *KvDeclarativeCache::qQuickView()
{
    switch (fault()) {
    case Fault::no_view:
        return nullptr;
    case Fault::view_throws:
        throw std::runtime_error("no view to hand out");
    default:
        return new CacheView;
    }
}
