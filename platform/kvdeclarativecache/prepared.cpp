#include "prepared.h"

#include "cache_application.h"
#include "cache_view.h"
#include "warm_up.h"

#include <QFileInfo>
#include <cstdio>
#include <cstdlib>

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

} // namespace

void prepare(const char *name)
{
    prepared_argv[0] = const_cast<char *>(name);
    prepared_argc = 1;
    application = new CacheApplication(prepared_argc, prepared_argv);
    view = new CacheView;
    warm_up(*view->engine());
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
    view_taken = true;
    return view;
}

bool prepared_left_over()
{
    return (application && !application_taken) || (view && !view_taken);
}

} // namespace kvcache
