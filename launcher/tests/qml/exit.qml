import QtQuick 2.15

// Ends the event loop the way the command line asks:
//   orbita quit | exit STATUS | quit-at-load | exit-at-load STATUS
// "-at-load" asks while the file is still being loaded, before the event loop
// runs; otherwise a timer asks once the loop is running.
Item {
    id: root
    readonly property var args: Qt.application.arguments
    readonly property string how: args[1]
    readonly property bool atLoad: how.endsWith("-at-load")

    function finish() {
        if (how.startsWith("quit"))
            Qt.quit()
        else
            Qt.exit(parseInt(args[2]))
    }

    Component.onCompleted: if (atLoad) finish()
    Timer { interval: 100; running: !root.atLoad; onTriggered: root.finish() }
}
