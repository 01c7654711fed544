#include "metatype_probe.h"

#include <QMetaType>
#include <QtOrganizer/QOrganizerAbstractRequest>
#include <QtOrganizer/QOrganizerCollectionId>
#include <QtOrganizer/QOrganizerItemId>

namespace kvcache {

namespace {

using QtOrganizer::QOrganizerAbstractRequest;
using QtOrganizer::QOrganizerCollectionId;
using QtOrganizer::QOrganizerItemId;

// The request state is a plain enumeration with no meta-type id of its own,
// so the best sign of it is an enumeration type of its size.
bool is_request_state(int id)
{
    return (QMetaType::typeFlags(id) & QMetaType::IsEnumeration)
        && QMetaType::sizeOf(id) == int(sizeof(QOrganizerAbstractRequest::State));
}

} // namespace

QString MetaTypeProbe::resolve(const QString &name) const
{
    // Look the name up before anything below can register a type.
    const int id = QMetaType::type(name.toUtf8().constData());
    if (id == QMetaType::UnknownType)
        return QStringLiteral("unregistered");

    const struct {
        const char *type;
        int id;
    } known[] = {
        {"QtOrganizer::QOrganizerItemId", qMetaTypeId<QOrganizerItemId>()},
        {"QtOrganizer::QOrganizerCollectionId", qMetaTypeId<QOrganizerCollectionId>()},
        {"QList<QtOrganizer::QOrganizerItemId>", qMetaTypeId<QList<QOrganizerItemId>>()},
        {"QList<QtOrganizer::QOrganizerCollectionId>", qMetaTypeId<QList<QOrganizerCollectionId>>()},
    };
    for (const auto &entry : known)
        if (entry.id == id)
            return QString::fromLatin1(entry.type);
    if (is_request_state(id))
        return QStringLiteral("QtOrganizer::QOrganizerAbstractRequest::State");
    return QStringLiteral("other: ") + QString::fromLatin1(QMetaType::typeName(id));
}

} // namespace kvcache
