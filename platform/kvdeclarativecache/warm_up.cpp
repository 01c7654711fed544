/*
 * Pays the one-time costs of a Qt Quick start ahead of a launch. warm_up loads the organizer
 * plug-ins and compiles an embedded scene that imports the Qt Quick and organizer modules. When
 * the scene graph draws with OpenGL, it hands the scene's root item to render_off_screen. That
 * function lends the item to a window driven by a QQuickRenderControl, renders one frame into a
 * framebuffer object and takes the item back. Nothing made there outlives the call except what Qt
 * and the driver keep in their own caches.
 */
#include "warm_up.h"

#include <QByteArray>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickRenderControl>
#include <QQuickWindow>
#include <QScopedPointer>
#include <QUrl>
#include <QtOrganizer/QOrganizerManager>

namespace kvcache {

namespace {

const QByteArray scene = R"(
import QtQuick 2.15
import QtQuick.Window 2.15
import QtOrganizer 5.0

Rectangle {
    width: 160; height: 120
    color: "#202830"
    Rectangle { x: 4; y: 4; width: 60; height: 30; radius: 4; color: "teal"; border.width: 1; border.color: "white" }
    Rectangle { x: 70; y: 4; width: 60; height: 30; gradient: Gradient { GradientStop { position: 0; color: "black" } GradientStop { position: 1; color: "white" } } }
    Column {
        y: 40
        spacing: 2
        Text { text: "Warm-up 0123456789 :-"; color: "white"; font.pixelSize: 16 }
        Text { text: "Agenda"; color: "white"; font.pixelSize: 32; font.bold: true }
        Repeater { model: 2; delegate: Text { text: "Entry " + index; font.pixelSize: 12 } }
    }
}
)";

// The scene graph draws with OpenGL unless another back end is asked for.
bool scene_graph_uses_opengl()
{
    const QString backend = QQuickWindow::sceneGraphBackend();
    return backend.isEmpty() || backend == QLatin1String("opengl");
}

void render_off_screen(QQuickItem *root)
{
    QQuickRenderControl control;
    QQuickWindow window(&control);
    // The surface format a view asks for, depth and stencil buffers included.
    QOffscreenSurface surface;
    surface.setFormat(window.requestedFormat());
    surface.create();
    QOpenGLContext context;
    context.setFormat(window.requestedFormat());
    // Without a usable surface and a current context there is nothing to render into, so the
    // warm-up stops after the QML compilation.
    if (!surface.isValid() || !context.create() || !context.makeCurrent(&surface))
        return;
    {
        // The framebuffer lives in this inner block so it is destroyed while the context is still
        // current, which its GL resources need.
        QOpenGLFramebufferObject target(QSize(int(root->width()), int(root->height())),
                                        QOpenGLFramebufferObject::CombinedDepthStencil);
        window.setRenderTarget(&target);
        window.resize(target.size());
        root->setParentItem(window.contentItem());
        control.initialize(&context);
        control.polishItems();
        control.sync();
        control.render();
        // glFinish makes the driver carry out the frame now, so its shader compilation and uploads
        // happen during preparation.
        context.functions()->glFinish();
        // The item leaves the window again before the window is destroyed and stays with the
        // scoped pointer in warm_up that owns it.
        root->setParentItem(nullptr);
        // Scene graph resources are released here, while the context is still current.
        control.invalidate();
        window.setRenderTarget(nullptr);
    }
    context.doneCurrent();
}

} // namespace

void warm_up(QQmlEngine &engine)
{
    // The organizer finds its storage back ends by loading every plug-in
    // of its kind, once per process.
    QtOrganizer::QOrganizerManager::availableManagers();

    QQmlComponent component(&engine);
    // The qrc URL only gives the inline data a base to resolve imports against; the text itself
    // comes from scene.
    component.setData(scene, QUrl(QStringLiteral("qrc:/kvlaunchd/warm-up.qml")));
    QScopedPointer<QObject> object(component.create());
    auto *root = qobject_cast<QQuickItem *>(object.data());
    // A failed create, or a root that is not an item, skips the rendering but keeps the module
    // imports already done.
    if (root && scene_graph_uses_opengl())
        render_off_screen(root);
}

} // namespace kvcache
