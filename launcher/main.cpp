// orbita: starts the calendar's QML user interface full screen, in the
// application and view that the launcher cache hands out.
#include <kvdeclarativecache.h>

#include <QGuiApplication>
#include <QList>
#include <QQuickView>
#include <QScopedPointer>
#include <QUrl>
#include <QtOrganizer/QOrganizerAbstractRequest>
#include <QtOrganizer/QOrganizerCollectionId>
#include <QtOrganizer/QOrganizerItemId>

#include <cstdio>
#include <cstdlib>

using QtOrganizer::QOrganizerAbstractRequest;
using QtOrganizer::QOrganizerCollectionId;
using QtOrganizer::QOrganizerItemId;

// The function-try-block makes an exception unwind main's owners (the view,
// then the application) before it ends the process, as it would have anyway.
int main(int argc, char **argv)
try {
    QScopedPointer<QGuiApplication> application(KvDeclarativeCache::qApplication(argc, argv));
    if (!application) {
        std::fputs("orbita: the launcher cache handed out no application\n", stderr);
        return EXIT_FAILURE;
    }
    QScopedPointer<QQuickView> view(KvDeclarativeCache::qQuickView());
    if (!view) {
        std::fputs("orbita: the launcher cache handed out no view\n", stderr);
        return EXIT_FAILURE;
    }

    // The names under which the calendar's QML and queued signals refer to
    // the organizer types.
    qRegisterMetaType<QOrganizerAbstractRequest::State>("QOrganizerAbstractRequest::State");
    qRegisterMetaType<QList<QOrganizerItemId>>("QList<QOrganizerItemId>");
    qRegisterMetaType<QList<QOrganizerCollectionId>>("QList<QOrganizerCollectionId>");
    qRegisterMetaType<QOrganizerItemId>("QOrganizerItemId");
    qRegisterMetaType<QOrganizerCollectionId>("QOrganizerCollectionId");

    view->setSource(QUrl(QStringLiteral("/opt/orbita/qml/orbita/main.qml"), QUrl::TolerantMode));
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->showFullScreen();
    const int result = application->exec();
    // The process keeps only the low 8 bits of the status, so a failure such as
    // 256 would read as success. It becomes the plain failure status 1, as for
    // the launcher's own failures: no status can carry the number itself.
    if (result != 0 && (result & 0xff) == 0)
        return EXIT_FAILURE;
    return result;
} catch (...) {
    throw;
}
