import QtQuick 2.15
import QtQuick.Window 2.15

// A sample entry file for orbita, to lay at /opt/orbita/qml/orbita/main.qml:
// a plain screen that fills the view (orbita sizes the root item to it) with
// the date and time. It stays until orbita is ended, or a click or key press
// quits it (status 0). Once its first frame is drawn it says so, with its
// size, on the error stream.
Rectangle {
    id: root
    color: "#18212b"
    focus: true
    Keys.onPressed: Qt.quit()

    property bool reported: false

    function now() {
        return Qt.formatDateTime(new Date(), "dddd d MMMM yyyy, hh:mm:ss")
    }

    Column {
        anchors.centerIn: parent
        spacing: 12
        Text {
            anchors.horizontalCenter: parent.horizontalCenter
            text: "orbita sample"
            color: "#e8eef3"
            font.pixelSize: 36
        }
        Text {
            id: clock
            anchors.horizontalCenter: parent.horizontalCenter
            color: "#9fb3c4"
            font.pixelSize: 22
            text: root.now()
        }
    }

    MouseArea {
        anchors.fill: parent
        onClicked: Qt.quit()
    }

    Timer {
        interval: 1000
        repeat: true
        running: true
        onTriggered: clock.text = root.now()
    }

    Connections {
        target: root.Window.window
        function onFrameSwapped() {
            if (root.reported)
                return
            root.reported = true
            console.log("sample: on screen, " + root.width + "x" + root.height)
        }
    }
}
