/*
 * Turns a QML layout file from the program folder into a live item under a given parent,
 * registering the C++ types first. A missing engine or a failed load throws, so the returned
 * pointer is never null.
 */
#include "visualisation/widgets/vis_context.h"

#include "visualisation/picking/selection_widget.h"
#include "visualisation/widgets/home_button.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QtQml>

#include <stdexcept>

QQuickItem *VisContext::make_item(const QString &name, QQuickItem *parent, const QVariantMap &properties) const
{
    if (!engine)
        throw std::runtime_error("cannot build " + name.toStdString() + ": no QML engine");
    vis_widgets::register_types();
    const QString path = QDir(program_folder).filePath(QStringLiteral("visualisation/widgets/") + name);
    QQmlComponent component(engine, QUrl::fromLocalFile(path));
    QObject *made = component.createWithInitialProperties(properties);
    auto *item = qobject_cast<QQuickItem *>(made);
    if (!item) {
        // Null if creation failed, but a root that is not a QQuickItem is a real object that would
        // otherwise leak.
        delete made;
        throw std::runtime_error("cannot build " + path.toStdString() + ": " + component.errorString().toStdString());
    }
    // QObject parenting decides who deletes the item, the parent item where it is drawn; both are
    // needed.
    item->setParent(parent);
    item->setParentItem(parent);
    return item;
}

namespace vis_widgets {

void register_types()
{
    // A static's initialiser runs once, so later calls register nothing again.
    static const bool done = [] {
        qmlRegisterType<SelectionWidget>("hc_visualisation", 1, 0, "SelectionWidget");
        qmlRegisterUncreatableType<HomeButtonWidget>("hc_visualisation", 1, 0, "HomeButtonWidget",
                                                     QStringLiteral("made by its viewport"));
        qmlRegisterModule("hc_visualisation", 1, 0);
        return true;
    }();
    Q_UNUSED(done);
}

} // namespace vis_widgets
