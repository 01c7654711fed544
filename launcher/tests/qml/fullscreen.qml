import QtQuick 2.15
import QtQuick.Window 2.15

// A root object of its own size; it tells when it has been made to fill the
// screen, and stays until its window is closed.
Rectangle {
    width: 100
    height: 100
    color: "teal"
    readonly property bool fillsScreen: width === Screen.width && height === Screen.height
    onFillsScreenChanged: if (fillsScreen) console.log("root fills the screen " + width + "x" + height)
}
