#include "prepared.h"

#include "cache_application.h"
#include "cache_view.h"
#include "qml_snapshot.h"
#include "warm_up.h"

#include <QFileInfo>
#include <QQmlEngine>
#include <cstdio>
#include <cstdlib>
#include <memory>

namespace kvcache {

namespace {

// The application keeps referring to its argument count and vector, so the
// launcher's arguments are later copied into this same array.
int prepared_argc = 0;
char *prepared_argv[max_prepared_arguments + 1];

CacheApplication *application = nullptr;
CacheView *view = nullptr;
bool application_taken = false;
bool view_taken = false;
QmlSnapshot *compiled_files = nullptr;

} // namespace

void prepare(const char *name, const std::vector<std::string> &qml_files)
{
    prepared_argv[0] = const_cast<char *>(name);
    prepared_argc = 1;
    application = new CacheApplication(prepared_argc, prepared_argv);
    view = new CacheView;
    warm_up(*view->engine());
    compiled_files = new QmlSnapshot(*view->engine(), qml_files);
}

QGuiApplication *take_prepared_application(int argc, char **argv)
{
    if (!application || application_taken)
        return nullptr;
    if (argc < 1 || argc > max_prepared_arguments) {
        std::fprintf(stderr, "kvdeclarativecache: %d arguments do not fit the prepared application\n", argc);
        std::abort();
    }
    for (int i = 0; i < argc; ++i)
        prepared_argv[i] = argv[i];
    prepared_argv[argc] = nullptr;
    prepared_argc = argc;
    // The name a directly started application takes from its command.
    application->setApplicationName(QFileInfo(QString::fromLocal8Bit(argv[0])).fileName());
    application_taken = true;
    return application;
}

CacheView *take_prepared_view()
{
    if (!view || view_taken)
        return nullptr;
    // QML compiled ahead is kept only while its files are unchanged.
    if (compiled_files && !compiled_files->still_current())
        view->engine()->clearComponentCache();
    delete compiled_files;
    compiled_files = nullptr;
    view_taken = true;
    return view;
}

bool prepared_left_over()
{
    return (application && !application_taken) || (view && !view_taken);
}

} // namespace kvcache
