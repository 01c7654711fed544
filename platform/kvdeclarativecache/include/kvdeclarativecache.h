// The launcher cache: hands a launcher its application and its Qt Quick view,
// ready for use. The caller owns what it gets and deletes the view before the
// application.
#pragma once

class QGuiApplication;
class QQuickView;

class __attribute__((visibility("default"))) KvDeclarativeCache
{
public:
    // A new application built from the command line. argc stays referenced by
    // the application for its whole life, and Qt's own options are taken out.
    static QGuiApplication *qApplication(int &argc, char **argv);

    // A new view whose QML engine's quit and exit requests end the
    // application's event loop. Call after qApplication().
    static QQuickView *qQuickView();

    KvDeclarativeCache() = delete;
};
