import QtQuick 2.15

// Asks, while the file loads, what each organizer meta-type name stands for.
Item {
    Component.onCompleted: {
        const names = ["QOrganizerAbstractRequest::State", "QList<QOrganizerItemId>",
                       "QList<QOrganizerCollectionId>", "QOrganizerItemId", "QOrganizerCollectionId"]
        for (const name of names)
            console.log("metatype " + name + " = " + metaTypeProbe.resolve(name))
        Qt.quit()
    }
}
