/*
 * Builds one QML item at a time in the main frame and hands that same item to later callers until
 * it is retired. Retiring hides and detaches it before its deletion is queued, and the destructor
 * deletes what the event loop has not reached yet.
 */
#include "hudpanels/update_modules/dialog_view.h"

#include "hc_logging.h"
#include "zvstyle_v3/zvapplication.h"

#include <QCoreApplication>
#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>

DialogView::~DialogView()
{
    retire();
    // A QPointer turns null once the deferred deletion has run, so nothing is deleted twice.
    for (const QPointer<QQuickItem> &view : retired_)
        delete view.data();
}

QQuickItem *DialogView::show(QObject *controller, const QString &folder, const QString &layout)
{
    if (view_)
        return view_;
    QQuickItem *frame = ZVApplication::instance().main_frame();
    QQmlEngine *engine = frame ? qmlEngine(frame) : nullptr;
    if (!engine)
        return nullptr;
    const QString root = folder.isEmpty() ? QCoreApplication::applicationDirPath() : folder;
    QQmlComponent component(engine, QUrl::fromLocalFile(QDir(root).filePath(layout)));
    QObject *made = component.createWithInitialProperties({{QStringLiteral("controller"), QVariant::fromValue(controller)}});
    auto *item = qobject_cast<QQuickItem *>(made);
    // Either creation failed and made is null, or the root object is no QQuickItem and has to be
    // deleted here.
    if (!item) {
        getLogger("update_modules")->error("{} cannot be drawn: {}", layout.toStdString(), component.errorString().toStdString());
        delete made;
        return nullptr;
    }
    item->setParentItem(frame);
    item->setZ(900);
    view_ = item;
    return item;
}

void DialogView::retire()
{
    if (!view_)
        return;
    view_->setVisible(false);
    view_->setParentItem(nullptr);
    view_->deleteLater();
    retired_.push_back(view_);
    view_.clear();
}
