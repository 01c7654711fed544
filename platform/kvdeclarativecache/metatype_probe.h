#pragma once

#include <QObject>
#include <QString>

namespace kvcache {

// Lets test QML ask what a meta-type name stands for right now, as seen by
// Qt's meta-type system inside the launcher's process.
class MetaTypeProbe : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // "unregistered", the C++ type the name resolves to when it is one of the
    // organizer types, or "other: <Qt's name of the type>".
    Q_INVOKABLE QString resolve(const QString &name) const;
};

} // namespace kvcache
