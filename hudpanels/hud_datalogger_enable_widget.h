#pragma once
// The data-logging button: on screen while some data logger is enabled or a logger's failure is
// still to be seen; down and blinking while logging runs; a press starts or stops logging on
// every enabled logger. It reads "Logging" only while the loggers write, "Record" while they wait
// for a press, and otherwise says why not ("No folder", "Cannot write", "Disk full", "Nothing to
// log"), marked as a fault.
#include "hudpanels/main_screen_services.h"

#include <QObject>
#include <QTimer>
#include <chrono>

class HUDDataloggerEnableWidget : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool on_screen READ on_screen NOTIFY changed)
    Q_PROPERTY(QString button_state READ button_state NOTIFY changed)
    Q_PROPERTY(bool blinking READ blinking NOTIFY changed)
    Q_PROPERTY(QString text READ text NOTIFY changed)
    Q_PROPERTY(bool fault READ fault NOTIFY changed)

public:
    static inline std::chrono::milliseconds CHECK_PERIOD{200};

    explicit HUDDataloggerEnableWidget(const MainScreenServices &services, QObject *parent = nullptr);

    // One look at the loggers (the periodic check).
    void check();
    // The button's press: logging flips when a logger is enabled, else it stops; settings saved.
    Q_INVOKABLE void run_stop_logging();

    bool on_screen() const { return on_screen_; }
    QString button_state() const { return down_ ? QStringLiteral("down") : QStringLiteral("normal"); }
    bool blinking() const { return blinking_; }
    QString text() const { return badge_.text; }
    bool fault() const { return badge_.fault; }

signals:
    void changed();

private:
    bool any_enabled() const;
    bool logging_now() const;
    void follow_logging();

    const MainScreenServices &services_;
    QTimer timer_;
    bool on_screen_ = false;
    bool down_ = false;
    bool blinking_ = false;
    MainScreenServices::LoggerBadge badge_;
};
