#pragma once
// Watches the device node of a hand controller (its evdev or hidraw file) so that it is read only
// when it has reported something. The operating system hands every open reader of the node its
// own copy of what the device sends, so this watch drains its own copy and leaves the reader's
// alone. No polling: a still device costs nothing until it moves.
//
// `activity` is emitted when the node became readable; `gone` once when it hung up or failed
// (the device was unplugged), after which the watch is silent.
#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

class DeviceNodeWatch : public QObject {
    Q_OBJECT
public:
    // A watch on `node`, or null when it cannot be opened (no such node, no permission, or a
    // platform whose pads have none): the caller then polls.
    static std::unique_ptr<DeviceNodeWatch> open(const QString &node);
    ~DeviceNodeWatch() override;

signals:
    void activity();
    void gone();

private:
    explicit DeviceNodeWatch(int fd);
    void drain();

    int fd_;
    std::unique_ptr<QSocketNotifier> notifier_;
};
