#pragma once

#include <QGuiApplication>

namespace kvcache {

// The application handed out by the cache; its destructor marks the moment it
// goes, so tests can see the order in which a launcher tears down.
class CacheApplication : public QGuiApplication
{
public:
    CacheApplication(int &argc, char **argv);
    ~CacheApplication() override;
};

} // namespace kvcache
