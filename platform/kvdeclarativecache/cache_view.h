#pragma once

#include <QQuickView>

namespace kvcache {

// The view handed out by the cache. Its engine's Qt.quit() and Qt.exit(code)
// end the application's event loop, so a QML user interface can close itself
// with a result although the launcher wires nothing.
class CacheView : public QQuickView
{
public:
    CacheView();
    ~CacheView() override;

protected:
    void showEvent(QShowEvent *event) override;
};

} // namespace kvcache
