/*
 * Each factory call first checks the test fault setting, which can make it return null or, for the
 * view, throw. Otherwise it hands out a prepared object if there is one, and only then builds a
 * new one.
 */
#include "kvdeclarativecache.h"

#include "cache_application.h"
#include "cache_view.h"
#include "metatype_probe.h"
#include "prepared.h"
#include "test_hooks.h"

#include <QQmlContext>
#include <stdexcept>

using namespace kvcache;

QGuiApplication *KvDeclarativeCache::qApplication(int &argc, char **argv)
{
    if (fault() == Fault::no_application)
        return nullptr;
    // take_prepared_application gets the same argc and argv that a new application would get.
    if (QGuiApplication *prepared = take_prepared_application(argc, argv))
        return prepared;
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
        break;
    }
    CacheView *view = take_prepared_view();
    // A new CacheView connects its engine to the current application instance, which is why
    // qApplication must come first.
    if (!view)
        view = new CacheView;
    // Decided at the call, so a prepared view is no different.
    if (test_mode())
        view->rootContext()->setContextProperty(QStringLiteral("metaTypeProbe"), new MetaTypeProbe(view));
    return view;
}
