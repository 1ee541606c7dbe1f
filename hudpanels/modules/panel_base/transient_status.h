#pragma once
// A status text that says what just happened and then goes back to the panel's standing text
// ("Saved." for two seconds, then the usual line). The time shown is kept within 0.5 to 4 s: long
// enough to read, short enough not to be taken for the current state. The clock and the timer are
// injectable, so tests move time by hand.
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class QTimer;

class TransientStatus : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text NOTIFY text_changed)
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds MIN_SHOWN{500};
    static constexpr std::chrono::milliseconds MAX_SHOWN{4000};
    static constexpr std::chrono::milliseconds DEFAULT_SHOWN{2000};

    explicit TransientStatus(QObject *parent = nullptr);

    // Tests set a hand-moved clock and call check() themselves.
    std::function<Clock::time_point()> clock = [] { return Clock::now(); };

    QString text() const { return shown_; }
    // The text shown when nothing transient is.
    void set_standing(const QString &text);
    QString standing() const { return standing_; }
    // Shows `text` for `duration` (kept within MIN_SHOWN..MAX_SHOWN), then the standing text.
    void show(const QString &text, std::chrono::milliseconds duration = DEFAULT_SHOWN);
    bool transient() const { return until_.has_value(); }
    // Goes back to the standing text once the time is up.
    void check();

signals:
    void text_changed();

private:
    void set_shown(const QString &text);

    QString standing_;
    QString shown_;
    std::optional<Clock::time_point> until_;
    QTimer *timer_;
};
