#include "cache_view.h"

#include "test_hooks.h"

#include <QCoreApplication>
#include <QQmlEngine>
#include <stdexcept>

namespace kvcache {

CacheView::CacheView()
{
    // Queued: a quit asked while setSource() still runs, before the event loop
    // has started, must still end that loop once it runs instead of being lost.
    QCoreApplication *application = QCoreApplication::instance();
    connect(engine(), &QQmlEngine::quit, application, &QCoreApplication::quit, Qt::QueuedConnection);
    connect(engine(), &QQmlEngine::exit, application, &QCoreApplication::exit, Qt::QueuedConnection);
}

CacheView::~CacheView()
{
    trace("view destroyed");
}

void CacheView::showEvent(QShowEvent *event)
{
    if (fault() == Fault::show_throws)
        throw std::runtime_error("view refused to show");
    QQuickView::showEvent(event);
}

} // namespace kvcache
