#pragma once
// What the 3D view's items are built with: the window's QML engine and the program's folder,
// where their layout files lie (visualisation/widgets/*.qml).
#include <QString>

class QQmlEngine;
class QQuickItem;

struct VisContext {
    QQmlEngine *engine = nullptr;
    QString program_folder;

    // Builds the layout file `name` of visualisation/widgets under `parent` with the given initial
    // properties. Throws std::runtime_error naming the file when it does not load.
    QQuickItem *make_item(const QString &name, QQuickItem *parent, const QVariantMap &properties) const;
};

namespace vis_widgets {
// Registers the 3D view's C++ items with QML (module hc_visualisation). Safe to call more than once.
void register_types();
} // namespace vis_widgets
