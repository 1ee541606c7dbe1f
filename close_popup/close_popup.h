#pragma once
// The one popup of the shell: asks the operator whether to close the station while a bootloader
// run owns a device.
#include <QObject>
#include <QPointer>
#include <QString>

#include <optional>

class QQmlEngine;
class QQuickItem;

class BootloaderRunningOnClosePopup : public QObject {
    Q_OBJECT
public:
    // The layout file, relative to the program's folder.
    static constexpr char LAYOUT_FILE[] = "close_popup/BootloaderRunningOnClosePopup.qml";

    // Opens the dialog over `parent_item` (made from the layout file in `program_folder`). With
    // no item the popup only keeps the answer (how tests drive it).
    BootloaderRunningOnClosePopup(QQmlEngine *engine, QQuickItem *parent_item, const QString &program_folder,
                                  QObject *parent = nullptr);
    ~BootloaderRunningOnClosePopup() override;

    // Nothing until the operator answers; then true (close anyway) or false (keep running).
    std::optional<bool> response() const { return response_; }

    // The operator's answer; only the first one counts.
    Q_INVOKABLE void close_dazozideduzaze(bool close);
    // Takes the dialog off the screen.
    void dismiss();

signals:
    void answered(bool close);

private:
    std::optional<bool> response_;
    QPointer<QQuickItem> view_;
};
