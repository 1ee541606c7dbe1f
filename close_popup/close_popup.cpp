/*
 * Puts a QML question over the parent item and keeps the operator's reply. The constructor builds
 * the item and hands it this object as its popup property; close_dazozideduzaze records the reply
 * and emits answered; dismiss, also run on destruction, removes the item.
 */
#include "close_popup/close_popup.h"

#include "hc_logging.h"

#include <QDir>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QUrl>

BootloaderRunningOnClosePopup::BootloaderRunningOnClosePopup(QQmlEngine *engine, QQuickItem *parent_item,
                                                             const QString &program_folder, QObject *parent)
    : QObject(parent)
{
    if (engine == nullptr || parent_item == nullptr)
        return;
    QQmlComponent component(engine, QUrl::fromLocalFile(QDir(program_folder).filePath(QString::fromLatin1(LAYOUT_FILE))));
    QObject *made = component.createWithInitialProperties({{QStringLiteral("popup"), QVariant::fromValue<QObject *>(this)}});
    view_ = qobject_cast<QQuickItem *>(made);
    if (!view_) {
        // Without its dialog the question cannot be asked: keep running, the safe answer.
        getLogger("close_popup")->error("Cannot show the close confirmation: {}", component.errorString().toStdString());
        delete made;
        return;
    }
    view_->setParent(parent_item);
    view_->setParentItem(parent_item);
    view_->setZ(1000);
}

BootloaderRunningOnClosePopup::~BootloaderRunningOnClosePopup()
{
    dismiss();
}

void BootloaderRunningOnClosePopup::close_dazozideduzaze(bool close)
{
    if (response_)
        return;
    // Stored before the signal, so a slot that reads response() already sees the answer.
    response_ = close;
    emit answered(close);
}

void BootloaderRunningOnClosePopup::dismiss()
{
    if (view_) {
        // Hidden and detached at once because deleteLater frees the item only when control returns
        // to the event loop.
        view_->setVisible(false);
        view_->setParentItem(nullptr);
        view_->deleteLater();
    }
    view_.clear();
}
