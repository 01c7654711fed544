#pragma once

#include <QString>
#include <memory>
#include <string>
#include <vector>

class QQmlComponent;
class QQmlEngine;

namespace kvcache {

// QML files compiled ahead into an engine's component cache, with what their
// directories held then, so that a later change can be noticed.
class QmlSnapshot
{
public:
    QmlSnapshot(QQmlEngine &engine, const std::vector<std::string> &files);
    ~QmlSnapshot();

    // False when a file failed to compile or anything in the files'
    // directories has changed since: the cache then holds stale QML.
    bool still_current() const;

private:
    QString fingerprint() const;

    std::vector<std::unique_ptr<QQmlComponent>> components_;
    std::vector<QString> directories_;
    QString fingerprint_;
    bool compiled_ = true;
};

} // namespace kvcache
