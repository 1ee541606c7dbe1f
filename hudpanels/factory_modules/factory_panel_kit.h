#pragma once
// What every factory panel shares, built once: the connection choice, the console, the status
// colours, the option class of the choice lists, and taking a device link from the rest of the
// station and giving it back.
//
// Taking the link goes only through the station's hold switches, the same ones the emergency stop
// holds: a tool that gives its holds back never resumes anything the emergency stop or another
// tool still holds, and releasing the emergency stop resumes nothing an open tool holds.
#include "HC_Core/hold_switch.h"

#include <QColor>
#include <QObject>
#include <QString>
#include <QStringList>

#include <string>
#include <vector>

class CommConnection;
class ConnectionManager;

namespace factory_kit {

// Status colours (RGBA): good, error, warning; inactive grey and navy come from the widget kit.
QColor good_colour();
QColor error_colour();
QColor warning_colour();
QColor inactive_colour();
QColor navy_colour();

// --- Connection choice ---
// The names of every connection, the fallback "NONE" first.
QStringList connection_names();
// What a panel chooses when first built: the second connection when there are two or more, else
// the only one.
CommConnection *initial_connection();
// The first connection of that name, or nothing.
CommConnection *connection_named(const QString &name);
// What a tool's connection button says and its colour: "Connected" in the good colour while the
// connection is up, else `otherwise`.
QString connection_text(const CommConnection *connection, const QString &otherwise = QStringLiteral("Disconnected"));
QColor connection_colour(const CommConnection *connection, const QColor &otherwise = inactive_colour());
// A device id as the panels show it: "0x" and two upper-case hex digits.
QString device_id_text(int device_id);

// Whether factory mode is on right now; dangerous actions ask again when they run.
bool factory_mode_on();

// --- Console ---
enum class LineKind { Plain, Error, Warning, Success };

// A console in the station's markup: every line ends with a line break and the prompt; lines of
// a kind are coloured. Text from outside (a board, a library, a file) is escaped first, so its
// brackets never read as markup.
class FactoryConsole : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text NOTIFY text_changed)
public:
    static constexpr char PROMPT[] = "[b]>[/b] ";

    explicit FactoryConsole(QString head, QObject *parent = nullptr);

    QString text() const { return text_; }
    // `line` is markup already; use escape() on outside text.
    void write(const QString &line, LineKind kind = LineKind::Plain);
    // The head text and the prompt only.
    Q_INVOKABLE void clear();
    void set_head(const QString &head) { head_ = head; }

    static QString escape(const QString &outside);
    static QString coloured(const QString &line, LineKind kind);

signals:
    void text_changed();
    // Each line as written (without markup of kind), for standard output and logs.
    void line_written(const QString &line, LineKind kind);

private:
    QString head_;
    QString text_;
};

// --- Taking the link ---
// What a tool holds while it owns the devices: auto-configuration paused, every master arm of
// both kinds stopped (without waiting for their operators afterwards), every product's controls
// off and held off so that no control task moves a joint the tool owns, and, for tools that stop
// the station's loop, sending held off (the tool sends its own packets with the override flag and
// pushes them out itself).
class LinkHold {
public:
    struct Parts {
        bool autoconfig = true;
        bool master_arms = true;
        bool controls = true;
        bool station_loop = false;
    };

    LinkHold() = default;
    LinkHold(LinkHold &&) = default;
    LinkHold &operator=(LinkHold &&) = default;
    ~LinkHold() = default;

    // Takes what is asked and not yet held, in the name of `holder`.
    void take(const std::string &holder, Parts parts);
    // Takes only the station's loop (the modal's own open step).
    void take_station_loop(const std::string &holder);
    void release_station_loop();
    // Gives everything back.
    void release();
    bool holding() const;
    bool holding_station_loop() const { return sending_.holding(); }

    // Every product's controls switched off now (without a hold).
    static void set_all_controls_off();

private:
    HoldSwitch::Hold autoconfig_;
    HoldSwitch::Hold sending_;
    std::vector<HoldSwitch::Hold> master_arms_;
    std::vector<HoldSwitch::Hold> controls_;
};

// --- Choice lists ---
// The option of the panels' choice lists (modes, devices, types); it has no behaviour of its own.
class ModeSpinner : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString text READ text CONSTANT)
    Q_PROPERTY(int value READ value CONSTANT)
public:
    ModeSpinner(QString text, int value, QObject *parent = nullptr)
        : QObject(parent), text_(std::move(text)), value_(value)
    {
    }
    QString text() const { return text_; }
    int value() const { return value_; }

private:
    QString text_;
    int value_;
};

} // namespace factory_kit
