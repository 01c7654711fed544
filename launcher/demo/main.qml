import QtQuick 2.15
import QtQuick.Window 2.15
import QtOrganizer 5.0

// A small calendar for the demo session: the coming week's agenda, kept in
// Qt Organizer's in-memory store. It fills the store with a few entries,
// lists them by start time and closes itself a few seconds later.
Rectangle {
    id: root
    color: "#18212b"

    readonly property date now: new Date()
    property var agenda: []
    property bool shown: false

    function day(offset) {
        const d = new Date(now)
        d.setHours(0, 0, 0, 0)
        d.setDate(d.getDate() + offset)
        return d
    }
    function at(offset, hours, minutes) {
        const d = day(offset)
        d.setHours(hours, minutes)
        return d
    }
    function dayName(date) {
        const offset = Math.floor((date - day(0)) / 86400000)
        if (offset === 0)
            return "Today"
        if (offset === 1)
            return "Tomorrow"
        return Qt.formatDate(date, "dddd")
    }

    readonly property var samples: [
        { label: "Team stand-up", note: "Room 2, ten minutes sharp", start: at(0, 9, 30), end: at(0, 9, 45) },
        { label: "Battery soak test", note: "Lab bench B", start: at(0, 14, 0), end: at(0, 17, 0) },
        { label: "Dentist", note: "Bring the insurance card", start: at(1, 8, 15), end: at(1, 9, 0) },
        { label: "Release review", note: "Calendar and launcher", start: at(2, 11, 0), end: at(2, 12, 0) },
        { label: "Dinner with Ana", note: "The place by the river", start: at(4, 19, 30), end: at(4, 22, 0) }
    ]

    Component {
        id: eventMaker
        Event {}
    }

    OrganizerModel {
        id: organizer
        manager: "memory"
        startPeriod: root.day(0)
        endPeriod: root.day(7)
        autoUpdate: true
        onModelChanged: root.refresh()
    }

    function refresh() {
        const entries = []
        for (let i = 0; i < organizer.itemCount; ++i) {
            const item = organizer.items[i]
            entries.push({ label: item.displayLabel, note: item.description,
                           start: item.startDateTime, end: item.endDateTime })
        }
        entries.sort((a, b) => a.start - b.start)
        agenda = entries
        if (!shown && entries.length === samples.length) {
            shown = true
            for (const e of entries)
                console.log("calendar: " + dayName(e.start) + " " + Qt.formatTime(e.start, "hh:mm") + "-"
                            + Qt.formatTime(e.end, "hh:mm") + " " + e.label + " (" + e.note + ")")
            console.log("calendar: " + entries.length + " items shown from the \"" + organizer.managerName
                        + "\" store")
            closing.start()
        }
    }

    Component.onCompleted: {
        for (const s of samples)
            organizer.saveItem(eventMaker.createObject(root, { displayLabel: s.label, description: s.note,
                                                               startDateTime: s.start, endDateTime: s.end }))
    }

    // When the first frame reached the screen, in milliseconds of the wall
    // clock, so that the demo can tell how long the start took.
    property bool framed: false
    Connections {
        target: root.Window.window
        function onFrameSwapped() {
            if (root.framed)
                return
            root.framed = true
            console.log("calendar: first frame at " + Date.now())
        }
    }

    Timer {
        id: closing
        interval: 4000
        onTriggered: {
            console.log("calendar: closing")
            Qt.quit()
        }
    }

    readonly property real unit: Math.max(height / 30, 8)

    Column {
        anchors.fill: parent
        anchors.margins: root.unit * 1.5
        spacing: root.unit

        Row {
            width: parent.width
            Text {
                text: "Calendar"
                color: "#f2f5f8"
                font.pixelSize: root.unit * 2.2
                font.bold: true
                width: parent.width / 2
            }
            Text {
                text: Qt.formatDate(root.now, "dddd d MMMM yyyy")
                color: "#8fb3d9"
                font.pixelSize: root.unit * 1.2
                horizontalAlignment: Text.AlignRight
                width: parent.width / 2
                anchors.bottom: parent.bottom
            }
        }

        Rectangle { width: parent.width; height: 2; color: "#3a86c8" }

        Text {
            visible: root.agenda.length === 0
            text: "Loading the week..."
            color: "#8fa0b0"
            font.pixelSize: root.unit
        }

        Repeater {
            model: root.agenda
            delegate: Rectangle {
                width: parent.width
                height: root.unit * 3.2
                radius: root.unit * 0.4
                color: index % 2 ? "#212d3a" : "#263545"

                Rectangle {
                    width: root.unit * 0.35
                    height: parent.height
                    radius: width / 2
                    color: root.dayName(modelData.start) === "Today" ? "#f0a030" : "#3a86c8"
                }
                Column {
                    x: root.unit
                    anchors.verticalCenter: parent.verticalCenter
                    width: root.unit * 9
                    Text {
                        text: root.dayName(modelData.start)
                        color: "#f2f5f8"
                        font.pixelSize: root.unit
                        font.bold: true
                    }
                    Text {
                        text: Qt.formatTime(modelData.start, "hh:mm") + " - " + Qt.formatTime(modelData.end, "hh:mm")
                        color: "#8fb3d9"
                        font.pixelSize: root.unit * 0.85
                    }
                }
                Column {
                    x: root.unit * 11
                    anchors.verticalCenter: parent.verticalCenter
                    Text {
                        text: modelData.label
                        color: "#f2f5f8"
                        font.pixelSize: root.unit * 1.15
                    }
                    Text {
                        text: modelData.note
                        color: "#8fa0b0"
                        font.pixelSize: root.unit * 0.85
                    }
                }
            }
        }
    }
}
