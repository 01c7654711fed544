#pragma once

class QQmlEngine;

namespace kvcache {

// Loads the organizer's storage plug-ins, imports the Qt Quick and organizer
// QML modules into the engine and renders a small scene of the usual items
// once, off screen: the GL driver, the fonts, the scene graph's shader
// programs (kept in Qt's program cache) and the code on the way are then
// ready before any window is shown.
void warm_up(QQmlEngine &engine);

} // namespace kvcache
