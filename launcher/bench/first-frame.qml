import QtQuick 2.15
import QtQuick.Window 2.15

// A screenful of an agenda's worth of items; it reports when it has been
// made and its first frame on the screen, and quits.
Rectangle {
    id: root
    color: "#18212b"
    property bool reported: false
    Component.onCompleted: console.log("created")

    Column {
        anchors.fill: parent
        anchors.margins: 16
        spacing: 6
        Text { text: "Calendar"; color: "white"; font.pixelSize: 32; font.bold: true }
        Repeater {
            model: 12
            delegate: Rectangle {
                width: parent.width
                height: 26
                radius: 4
                color: index % 2 ? "#212d3a" : "#263545"
                Text {
                    x: 10
                    anchors.verticalCenter: parent.verticalCenter
                    text: "Entry " + (index + 1) + "  " + Qt.formatTime(new Date(2026, 0, 1, 8 + index, 0), "hh:mm")
                    color: "#f2f5f8"
                    font.pixelSize: 16
                }
            }
        }
    }

    Connections {
        target: root.Window.window
        function onFrameSwapped() {
            if (root.reported)
                return
            root.reported = true
            console.log("first frame")
            Qt.quit()
        }
    }
}
