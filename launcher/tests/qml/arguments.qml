import QtQuick 2.15

// Shows what the application made of the command line.
Item {
    Component.onCompleted: {
        console.log("arguments: " + JSON.stringify(Qt.application.arguments))
        Qt.quit()
    }
}
