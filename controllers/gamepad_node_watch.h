#pragma once
// Watches the device node of the held pad (its evdev or hidraw file) so the gamepad reads only
// when the pad has reported something. The operating system hands every open reader of the node
// its own copy of what the pad sends, so this watch drains its own copy and leaves the reader's
// alone. No polling: a still pad costs nothing until it moves.
//
// `activity` is emitted when the node became readable; `gone` once when it hung up or failed
// (the pad was unplugged), after which the watch is silent.
#include <QObject>
#include <QString>

#include <memory>

class QSocketNotifier;

class GamepadNodeWatch : public QObject {
    Q_OBJECT
public:
    // A watch on `node`, or null when it cannot be opened (no such node, no permission, or a
    // platform whose pads have none): the caller then polls.
    static std::unique_ptr<GamepadNodeWatch> open(const QString &node);
    ~GamepadNodeWatch() override;

signals:
    void activity();
    void gone();

private:
    explicit GamepadNodeWatch(int fd);
    void drain();

    int fd_;
    std::unique_ptr<QSocketNotifier> notifier_;
};
